#pragma once
// What the process manager reports: found processes, terminations and the stop report.
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace kavro {

struct ProcessInfo {
  long long pid = 0;
  std::string name;
  std::string command;
  std::string platform;  // "win32", "linux" or "darwin"
};

struct TerminationDetail {
  long long pid = 0;
  std::string name;
  bool success = false;
  std::string method;
  std::optional<std::string> error;
};

struct TerminationResult {
  bool success = false;
  int terminated = 0;
  int failed = 0;
  std::vector<std::string> errors;
  std::vector<TerminationDetail> details;
};

struct StopResult {
  bool success = false;
  int total_found = 0;
  int total_terminated = 0;
  std::string platform;  // display name
  long long duration = 0;  // milliseconds
  std::vector<TerminationDetail> details;
  std::vector<std::string> errors;
};

struct StartResult {
  bool success = true;
  std::string action = "started";
  long long pid = 0;
  std::string path;
  long long wait_time = 0;
  long long timeout = 0;
  std::string message;
};

// "Windows", "Linux" or "macOS": how texts name a platform.
std::string platform_display_name(Platform platform);

// Listing parsers: the matching processes in output order. Only ids above 1 other than `self`
// (the server) are listed, and no process that runs this server's program (another instance of
// it): nothing else may ever be signalled or taken for the simulator.
std::vector<ProcessInfo> parse_ps_listing(const std::string& output, const std::string& platform_tag,
                                          long long self);
struct TasklistEntry {
  long long pid;
  std::string image;
};
std::vector<TasklistEntry> parse_tasklist_listing(const std::string& output, long long self);

}  // namespace kavro
