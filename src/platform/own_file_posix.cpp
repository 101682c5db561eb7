/*
 * Tells whether a path still leads to one particular regular file, and reads that file in pieces.
 * identity_of takes the device, inode, size and change time from an open stream; check_own_file
 * compares them with what the path names now. read_own_file makes that comparison twice, by path
 * and then on its own descriptor, before any bytes reach the callback.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/own_file.hpp"

namespace kavro {

namespace {

// The change time in nanoseconds, under the name this system gives it.
template <class Status>
std::uint64_t change_time(const Status& status) {
  if constexpr (requires { status.st_ctim; })
    return static_cast<std::uint64_t>(status.st_ctim.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(status.st_ctim.tv_nsec);
  else if constexpr (requires { status.st_ctimespec; })
    return static_cast<std::uint64_t>(status.st_ctimespec.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(status.st_ctimespec.tv_nsec);
  else
    return static_cast<std::uint64_t>(status.st_ctime) * 1'000'000'000u;
}

FileIdentity identity_in(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
          static_cast<std::uint64_t>(status.st_size), change_time(status)};
}

bool is_the_file(const struct stat& status, const FileIdentity& identity) {
  return S_ISREG(status.st_mode) && identity_in(status) == identity;
}

}  // namespace

std::optional<FileIdentity> identity_of(std::FILE* file) {
  struct stat status {};
  const int descriptor = file ? ::fileno(file) : -1;
  if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  return identity_in(status);
}

OwnFile check_own_file(const std::filesystem::path& path, const FileIdentity& identity) {
  struct stat status {};
  // lstat describes a link itself, not its target, so a link put at the path fails the
  // regular-file test and gives Changed.
  if (::lstat(path.c_str(), &status) != 0) return OwnFile::Gone;
  return is_the_file(status, identity) ? OwnFile::Same : OwnFile::Changed;
}

OwnFile read_own_file(const std::filesystem::path& path, const FileIdentity& identity, std::size_t piece,
                      const std::function<void(std::string_view)>& take) {
  // Looked at first, so that nothing but a regular file is ever opened (opening a device may do
  // something); whatever is swapped in between is seen on the open file.
  if (const OwnFile now = check_own_file(path, identity); now != OwnFile::Same) return now;
  // O_NOFOLLOW refuses a link swapped in after the check, and O_NONBLOCK keeps the open from
  // waiting on a FIFO that has no writer.
  const int file = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (file < 0) return errno == ENOENT ? OwnFile::Gone : OwnFile::Changed;
  struct stat status {};
  OwnFile outcome = ::fstat(file, &status) == 0 && is_the_file(status, identity) ? OwnFile::Same : OwnFile::Changed;
  std::string buffer(outcome == OwnFile::Same ? piece : 0, '\0');
  std::uint64_t total = 0;
  for (std::size_t filled = 0; outcome == OwnFile::Same;) {
    const ssize_t n = ::read(file, buffer.data() + filled, buffer.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) outcome = OwnFile::Changed;
    if (n > 0) {
      filled += static_cast<std::size_t>(n);
      total += static_cast<std::uint64_t>(n);
    }
    // Tested before the callback runs, so a piece that reaches past the known size is never handed
    // on.
    if (total > identity.size) outcome = OwnFile::Changed;
    // Short reads collect until the buffer is full or the file ends: 10 bytes with a piece of 4
    // arrive as 4, 4 and 2.
    if (outcome == OwnFile::Same && (filled == buffer.size() || n == 0) && filled > 0) {
      take(std::string_view(buffer.data(), filled));
      filled = 0;
    }
    if (n == 0) break;
  }
  ::close(file);
  // Catches a file that ended early. Pieces have been handed over by then, so they count only once
  // Same is returned.
  if (outcome == OwnFile::Same && total != identity.size) outcome = OwnFile::Changed;
  return outcome;
}

}  // namespace kavro
