#pragma once
// Where log records go: standard error, and the one log file every logger of the process
// shares (one handle, so records from different loggers never interleave within a line).
#include <memory>
#include <mutex>
#include <string_view>

namespace kavro {

// The log file, relative to the working directory, and its folder.
inline constexpr const char* kLogFolder = "logs";
inline constexpr const char* kLogFile = "logs/kavro-simulator-mcp.log";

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
  // The platform's part of shared(): makes the folder, opens the file for appending (not
  // inherited by children); -1 when it cannot.
  static int open_file();

  std::mutex mutex_;
  int handle_;
};

}  // namespace kavro
