#include <filesystem>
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
  if (handle < 0) return nullptr;
  auto file = std::make_shared<LogFile>(handle);
  open_files[key] = file;
  return file;
}

}  // namespace kavro
