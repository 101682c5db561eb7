/*
 * Sends records to standard error and the log file through one loop that finishes partial writes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "logging/log_output.hpp"

namespace kavro {

namespace {

void write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the record is lost on this output; the caller goes on
    }
    // After 60 of 100 bytes went out, the next turn offers the remaining 40.
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_console(std::string_view text) { write_all(STDERR_FILENO, text); }

int LogFile::open_file() {
  if (::mkdir(kLogFolder, 0777) != 0 && errno != EEXIST) return -1;
  return ::open(kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

LogFile::~LogFile() { ::close(handle_); }

void LogFile::append(std::string_view text) {
  // Covers the whole loop, so records of other threads cannot land between two partial writes.
  std::lock_guard lock(mutex_);
  write_all(handle_, text);
}

}  // namespace kavro
