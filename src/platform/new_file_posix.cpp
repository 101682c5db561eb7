#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file.hpp"

namespace kavro {

NewFile write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file < 0) return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
  bool whole = true;
  for (std::size_t done = 0; whole && done < bytes.size();) {
    const ssize_t n = ::write(file, bytes.data() + done, bytes.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else whole = false;
  }
  whole = ::close(file) == 0 && whole;
  if (whole) return NewFile::Written;
  ::unlink(path.c_str());
  return NewFile::Failed;
}

}  // namespace kavro
