#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "logging/log_output.hpp"

namespace kavro {

namespace {

constexpr const char* kLogDir = "logs";
constexpr const char* kLogFile = "logs/kavro-simulator-mcp.log";

}  // namespace

void write_console(std::string_view text) {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  if (err == nullptr || err == INVALID_HANDLE_VALUE) return;
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    if (!::WriteFile(err, p, chunk, &written, nullptr) || written == 0) return;  // the record is lost
    p += written;
    left -= written;
  }
}

std::shared_ptr<LogFile> LogFile::shared() {
  // By the file's absolute path, as on every system (see the POSIX side).
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<LogFile>> open_files;
  std::error_code ec;
  const std::string key = std::filesystem::absolute(kLogFile, ec).string();
  std::lock_guard lock(mutex);
  if (auto it = open_files.find(key); it != open_files.end())
    if (auto file = it->second.lock()) return file;
  if (::_mkdir(kLogDir) != 0 && errno != EEXIST) return nullptr;
  // Binary (no line-feed translation), appending, and not inherited by the server's children.
  const int fd = ::_open(kLogFile, _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT,
                         _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  auto file = std::make_shared<LogFile>(fd);
  open_files[key] = file;
  return file;
}

LogFile::~LogFile() { ::_close(handle_); }

void LogFile::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const int n = ::_write(handle_, p, static_cast<unsigned>(std::min<std::size_t>(left, 1u << 30)));
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace kavro
