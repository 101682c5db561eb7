/*
 * Sends records to standard error with WriteFile and to the log file with the C runtime's _write,
 * each looping until the text is out or a write fails.
 */
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <string>

#include "logging/log_output.hpp"

namespace kavro {

namespace {


}  // namespace

void write_console(std::string_view text) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  // A process without a console may have no standard error; the record is then dropped.
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    // WriteFile takes a 32-bit count, so longer text goes out in pieces of 1 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    if (!::WriteFile(err, p, chunk, &written, nullptr) || written == 0) return;  // the record is lost
    p += written;
    left -= written;
  }
}

// Binary (no line-feed translation), appending, and not inherited by the server's children.
int LogFile::open_file() {
  if (::_mkdir(kLogFolder) != 0 && errno != EEXIST) return -1;
  return ::_open(kLogFile, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

LogFile::~LogFile() { ::_close(handle_); }

void LogFile::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    // The cap of 2^30 keeps the count within the int that _write returns.
    const int n = ::_write(handle_, p, static_cast<unsigned>(std::min<std::size_t>(left, 1u << 30)));
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace kavro
