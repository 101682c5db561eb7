#pragma once
// ProcessManager: finds, checks and launches the simulator executable, and finds and ends
// running simulator processes with the operating system's own tools.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"
#include "logging/logger.hpp"
#include "process/process_records.hpp"
#include "validation/validators.hpp"

namespace kavro {

class ProcessManager {
 public:
  // Told the elapsed and the total milliseconds while the start waits.
  using StartProgress = std::function<void(long long elapsed_ms, long long total_ms)>;

  explicit ProcessManager(boost::asio::any_io_executor executor);

  // Discovery and launch.
  std::optional<std::string> get_simulator_executable_path();
  std::optional<std::string> _find_simulator_in_kavro_studio(const std::string& root);
  std::vector<std::string> _get_common_simulator_paths() const;
  ValidationResult validate_simulator_path(const std::string& path);
  // Starts the executable detached; returns its process id. Never waits for it.
  long long start_simulator_process(const std::string& path);
  // Whether a process this manager started is still running (never blocks).
  bool is_running(long long pid);
  boost::asio::awaitable<StartResult> start_simulator(const json& wait_time, const json& timeout,
                                                      const StartProgress& progress = {});

  // Discovery and termination of running processes.
  boost::asio::awaitable<std::vector<ProcessInfo>> find_simulator_processes();
  boost::asio::awaitable<std::vector<ProcessInfo>> _find_simulator_processes_windows();
  boost::asio::awaitable<std::vector<ProcessInfo>> _find_simulator_processes_linux();
  boost::asio::awaitable<std::vector<ProcessInfo>> _find_simulator_processes_macos();
  boost::asio::awaitable<TerminationResult> terminate_simulator_process(long long pid, bool force = false,
                                                                        long long timeout = 5000);
  boost::asio::awaitable<TerminationResult> _terminate_process_windows(long long pid, bool force, long long timeout);
  boost::asio::awaitable<TerminationResult> _terminate_process_unix(long long pid, bool force, long long timeout);
  boost::asio::awaitable<StopResult> stop_all_simulator_processes(bool force = false, long long timeout = 5000);
  boost::asio::awaitable<StopResult> stop_simulator(const json& force, const json& timeout, const json& fast_mode);
  // The same for a force flag and time-out that the caller has validated already.
  boost::asio::awaitable<StopResult> _stop_validated(bool force, long long timeout);
  json get_simulator_status() const;
  // The simulator that start_simulator launched last, while it still runs.
  std::optional<long long> running_started_simulator();
  // The simulator whose window the screen tools show: the one start_simulator launched, else the
  // one the search found before while it still runs (the live view asks many times a second),
  // else the first the search finds now; nothing when none runs. Raises what the search raises.
  boost::asio::awaitable<std::optional<long long>> simulator_to_show();

  Logger& logger;
  // The platform whose tools and texts are used; tests set another one to check its branch.
  Platform platform_tag;

 private:
  boost::asio::awaitable<std::vector<ProcessInfo>> find_unix(const char* detection_text);
  boost::asio::awaitable<TerminationResult> terminate_with(long long pid, bool force,
                                                           const std::vector<std::string>& graceful,
                                                           const std::vector<std::string>& forced,
                                                           const char* graceful_method,
                                                           const char* forced_method);
  void reap_when_done(long long pid);
  boost::asio::any_io_executor executor_;
  std::optional<long long> started_pid_;
  std::optional<long long> found_pid_;  // what simulator_to_show's search found last
};

// The meaning of a force flag that validate_force_flag accepted.
bool force_flag_meaning(const json& force);

// Where a simulator the server started writes its standard output and error, one stream after
// the other as it wrote them (under the working directory).
inline constexpr const char* kSimulatorOutputFolder = "logs";
inline constexpr const char* kSimulatorOutputFile = "logs/simulator-output.log";

// The 17-line text for a simulator that could not be found anywhere.
extern const char* const kSimulatorNotFoundText;

}  // namespace kavro
