#include <cerrno>
#include <filesystem>
#include <system_error>
#include <map>
#include <string>

#include "logging/log_output.hpp"

namespace kavro {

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
  const int handle = open_file();
  if (handle < 0) {
    // Said once, where a host that starts the server in a folder it may not write shows it.
    static bool said = false;
    if (!said) {
      said = true;
      const std::string reason = std::generic_category().message(errno);
      write_console("kavro-simulator-mcp: no log file: " + std::string(kLogFile) + " cannot be written under " +
                    std::filesystem::current_path(ec).string() + " (" + reason +
                    "); logs go to standard error only\n");
    }
    return nullptr;
  }
  auto file = std::make_shared<LogFile>(handle);
  open_files[key] = file;
  return file;
}

}  // namespace kavro
