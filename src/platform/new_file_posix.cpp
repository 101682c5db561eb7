/*
 * Creates files that must not exist yet, leaving the exclusive check to the kernel so that no
 * other process can slip in between a check and the creation. Once the file is made, a failure
 * removes it again before Failed is returned.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file.hpp"

namespace kavro {

NewFileOutcome write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file < 0) return {errno == EEXIST ? NewFile::Exists : NewFile::Failed, std::error_code(errno, std::generic_category())};
  int failure = 0;
  for (std::size_t done = 0; !failure && done < bytes.size();) {
    const ssize_t n = ::write(file, bytes.data() + done, bytes.size() - done);
    // A write may take only part of the bytes, so the loop goes on from there; a write of nothing
    // counts as a full disk, or it would loop forever.
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else failure = n < 0 ? errno : ENOSPC;
  }
  // Some file systems report a failed write only at close; an earlier error is kept.
  if (::close(file) != 0 && !failure) failure = errno;
  if (!failure) return {NewFile::Written, {}};
  ::unlink(path.c_str());
  return {NewFile::Failed, std::error_code(failure, std::generic_category())};
}

std::FILE* open_new_file(const std::filesystem::path& path, NewFileOutcome& outcome) {
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (file < 0) {
    outcome = {errno == EEXIST ? NewFile::Exists : NewFile::Failed, std::error_code(errno, std::generic_category())};
    return nullptr;
  }
  std::FILE* stream = ::fdopen(file, "wb");
  if (!stream) {
    outcome = {NewFile::Failed, std::error_code(errno, std::generic_category())};
    ::close(file);
    ::unlink(path.c_str());
    return nullptr;
  }
  outcome = {NewFile::Written, {}};
  return stream;
}

std::optional<std::string> not_an_ordinary_file(const std::filesystem::path&) { return std::nullopt; }

}  // namespace kavro
