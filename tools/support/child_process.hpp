#pragma once
// Starts a program with pipes on stdin and stdout (stderr to a file) for tests.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kavro::support {

class ChildProcess {
 public:
  struct Options {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;  // set on top of the test's environment
    std::vector<std::string> unset_env;
    std::string cwd;                          // empty: a fresh temporary folder
  };

  explicit ChildProcess(const std::string& program, Options options);
  ChildProcess(const std::string& program) : ChildProcess(program, Options{}) {}
  ~ChildProcess();

  void send(const std::string& line);  // writes line + "\n"
  void send_raw(const std::string& bytes);
  void close_stdin();
  // One stdout line without its line feed, or nothing when none came in time.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Everything written to stdout until it closes (or the time runs out).
  std::string read_all(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Exit status (or 128+signal), or nothing when it is still running after the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void signal(int signum);
  std::string stderr_text() const;
  const std::string& cwd() const { return cwd_; }
  long long pid() const { return pid_; }

 private:
  long long pid_ = -1;
  std::intptr_t in_ = -1, out_ = -1;  // pipe ends: descriptors, or Windows handles
  void* process_ = nullptr;           // Windows: the process handle
  std::string cwd_, stderr_path_, buffer_;
  bool own_cwd_ = false;
  std::optional<int> status_;
};

std::string make_temp_dir();
// A loopback TCP port that was free a moment ago (for a server another process will open).
unsigned short free_loopback_port();
std::string read_file(const std::string& path);

}  // namespace kavro::support
