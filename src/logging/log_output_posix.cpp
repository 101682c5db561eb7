#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "logging/log_output.hpp"

namespace kavro {

namespace {

constexpr const char* kLogDir = "logs";
constexpr const char* kLogFile = "logs/kavro-simulator-mcp.log";

void write_all(int fd, std::string_view text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // the record is lost on this output; the caller goes on
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void write_console(std::string_view text) { write_all(STDERR_FILENO, text); }

std::shared_ptr<LogFile> LogFile::shared() {
  // By the file's absolute path: the server's working directory never changes, but a test that
  // works in folders of its own gets the file of that folder.
  static std::mutex mutex;
  static std::map<std::string, std::weak_ptr<LogFile>> open_files;
  std::error_code ec;
  const std::string key = std::filesystem::absolute(kLogFile, ec).string();
  std::lock_guard lock(mutex);
  if (auto it = open_files.find(key); it != open_files.end())
    if (auto file = it->second.lock()) return file;
  if (::mkdir(kLogDir, 0777) != 0 && errno != EEXIST) return nullptr;
  const int fd = ::open(kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto file = std::make_shared<LogFile>(fd);
  open_files[key] = file;
  return file;
}

LogFile::~LogFile() { ::close(handle_); }

void LogFile::append(std::string_view text) {
  std::lock_guard lock(mutex_);
  write_all(handle_, text);
}

}  // namespace kavro
