#pragma once
// Where log records go: standard error, and the one log file every logger of the process
// shares (one handle, so records from different loggers never interleave within a line).
#include <memory>
#include <mutex>
#include <string_view>

namespace kavro {

// One whole record to standard error; a failed write loses the record and nothing else.
void write_console(std::string_view text);

class LogFile {
 public:
  // The file "logs/kavro-simulator-mcp.log" under the working directory, opened (and its folder
  // made) on first use and shared while anyone holds it; null when it cannot be opened.
  static std::shared_ptr<LogFile> shared();

  explicit LogFile(int handle) : handle_(handle) {}
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // One whole record, appended in one write.
  void append(std::string_view text);

 private:
  std::mutex mutex_;
  int handle_;
};

}  // namespace kavro
