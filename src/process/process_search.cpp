// Finding running simulator processes and ending them with the system's own tools.
#include <chrono>
#include <system_error>

#include "process/command_runner.hpp"
#include <boost/asio/this_coro.hpp>

#include "errors/cancellation.hpp"
#include "validation/conversions.hpp"
#include "errors/errors.hpp"
#include "process/process_manager.hpp"
#include "platform/platform.hpp"
#include "text/letter_case.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}


}  // namespace

// Maps an accepted flag to a bool by its JSON type. Strings are compared in lower case, so "YES"
// and "On" mean true and "off" means false. Among integers only 1 is true; 0, 2 and -1 are false.
// A type without a branch, such as null or a fraction, falls through to false.
bool force_flag_meaning(const json& force) {
  if (force.is_boolean()) return force.get<bool>();
  if (force.is_number_integer()) return force == 1;
  if (force.is_string()) {
    const std::string word = to_lower(force.get_ref<const std::string&>());
    return word == "true" || word == "1" || word == "yes" || word == "on";
  }
  return false;
}

// Picks the search by platform_tag, with macOS as the branch for whatever is neither Windows nor
// Linux. The exception is stored because a handler may not contain co_await, and reading the
// cancellation state needs one.
asio::awaitable<std::vector<ProcessInfo>> ProcessManager::find_simulator_processes() {
  std::exception_ptr failure;
  try {
    if (platform_tag == Platform::Windows) co_return co_await _find_simulator_processes_windows();
    if (platform_tag == Platform::Linux) co_return co_await _find_simulator_processes_linux();
    co_return co_await _find_simulator_processes_macos();
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  // A cancellation leaves with its own exception, so callers can tell it from a search that
  // failed. Everything else becomes one ProcessError with a common prefix.
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  throw ProcessError("Failed to find simulator processes: " + error_text(failure));
}

asio::awaitable<std::optional<long long>> ProcessManager::simulator_to_show() {
  if (const auto started = running_started_simulator()) co_return started;
  // The remembered id is used while is_running accepts it, which spares the caller a run of the
  // listing tools.
  if (found_pid_ && is_running(*found_pid_)) co_return found_pid_;
  // Cleared before the search, so that a search that throws or finds nothing leaves no stale id
  // for the next call.
  found_pid_.reset();
  const auto found = co_await find_simulator_processes();
  // The listing order decides: with ids 410 and 977 listed in that order, 410 is kept and shown
  // until it ends.
  if (!found.empty()) found_pid_ = found.front().pid;
  co_return found_pid_;
}

// Shared by the Linux and macOS searches, which differ in the arguments and the error prefix. Both
// listings must yield id, short name and full command in that order, because parse_ps_listing cuts
// each line by position. A row "4321 simulator /opt/s/simulator -x" gives 4321, "simulator" and
// "/opt/s/simulator -x".
asio::awaitable<std::vector<ProcessInfo>> ProcessManager::find_unix(const char* detection_text) {
  // macOS's ps knows neither --no-headers nor cmd: empty header names and ucomm/command give
  // the same three fields there.
  static const std::vector<std::string> kLinux = {"ps", "-eo", "pid,comm,cmd", "--no-headers"};
  static const std::vector<std::string> kMac = {"ps", "-axo", "pid=,ucomm=,command="};
  const auto& argv = platform_tag == Platform::MacOS ? kMac : kLinux;
  CommandResult result = co_await run_command(argv);
  // A non-zero exit must not pass as an empty list, which callers would read as no simulator
  // running.
  if (result.exit_status != 0)
    throw ProcessError(std::string(detection_text) + describe_command_failure(argv, result.exit_status));
  // Passing the server's own id keeps it out of the result, and so out of what
  // stop_all_simulator_processes ends.
  co_return parse_ps_listing(result.output, platform_tag_text(platform_tag), own_process_id());
}

asio::awaitable<std::vector<ProcessInfo>> ProcessManager::_find_simulator_processes_linux() {
  co_return co_await find_unix("Failed to execute Linux process detection: ");
}

asio::awaitable<std::vector<ProcessInfo>> ProcessManager::_find_simulator_processes_macos() {
  co_return co_await find_unix("Failed to execute macOS process detection: ");
}

// Works in two steps because the tasklist rows supply just the id and image name. Each matching
// row then costs one wmic run for its command line, made one after another.
asio::awaitable<std::vector<ProcessInfo>> ProcessManager::_find_simulator_processes_windows() {
  static const std::vector<std::string> kList = {"tasklist", "/fo", "csv", "/nh"};
  CommandResult listing = co_await run_command(kList);
  if (listing.exit_status != 0)
    throw ProcessError("Failed to execute Windows process detection: " +
                       describe_command_failure(kList, listing.exit_status));
  std::vector<ProcessInfo> found;
  for (const auto& entry : parse_tasklist_listing(listing.output, own_process_id())) {
    const std::vector<std::string> query = {"wmic", "process", "where", "ProcessId=" + std::to_string(entry.pid),
                                            "get", "CommandLine", "/value"};
    // wmic is an optional feature of current Windows: without it the command line stays empty
    // and the search goes on.
    CommandResult answer;
    bool ran = true;
    try {
      answer = co_await run_command(query);
    } catch (const std::system_error&) {
      ran = false;
    }
    // Three outcomes are possible: empty if wmic could not be started, the image name if it ran
    // but exited with an error, and otherwise its trimmed answer.
    std::string command = ran ? entry.image : std::string();
    if (ran && answer.exit_status == 0) {
      std::string text = answer.output;
      // The answer has the form "CommandLine=value" amid blank lines. The label is 12 characters
      // long, hence the erase length, so "CommandLine=C:\s\simulator.exe -x" becomes
      // "C:\s\simulator.exe -x".
      for (std::size_t at; (at = text.find("CommandLine=")) != std::string::npos;) text.erase(at, 12);
      const auto first = text.find_first_not_of(" \t\r\n");
      const auto last = text.find_last_not_of(" \t\r\n");
      // A process may have no readable command line, which leaves blanks only. Without the npos
      // test, substr would throw std::out_of_range for such an answer.
      command = first == std::string::npos ? "" : text.substr(first, last - first + 1);
    }
    found.push_back({entry.pid, entry.image, command, platform_tag_text(Platform::Windows)});
  }
  co_return found;
}

// Runs one or two commands and judges them by exit status alone. If the graceful command exits
// with 1 and the forced one with 0, the result is a success that carries the forced method. The
// graceful vector is not used when force is set.
asio::awaitable<TerminationResult> ProcessManager::terminate_with(long long pid, bool force,
                                                                  const std::vector<std::string>& graceful,
                                                                  const std::vector<std::string>& forced,
                                                                  const char* graceful_method,
                                                                  const char* forced_method) {
  // Unforced: the graceful attempt, then the forced one if that failed. Forced: only the latter.
  const std::vector<std::string>* last = force ? &forced : &graceful;
  int status = (co_await run_command(*last, 0)).exit_status;
  const char* method = force ? forced_method : graceful_method;
  if (status != 0 && !force) {
    // Moves along with the second attempt, so that the error text describes the command whose
    // status is reported.
    last = &forced;
    status = (co_await run_command(forced, 0)).exit_status;
    if (status == 0) method = forced_method;
  }
  // Only the id is known at this level, so the name is a placeholder that
  // stop_all_simulator_processes replaces with the one from the search.
  if (status == 0) co_return TerminationResult{true, 1, 0, {}, {{pid, "unknown", true, method, std::nullopt}}};
  // The failure describes the last command; the method names the attempt the call began with.
  const std::string error = "Failed to terminate process " + std::to_string(pid) + ": " +
                            describe_command_failure(*last, status);
  // The same text goes into the error list and into the detail, so either can be read without the
  // other.
  co_return TerminationResult{false, 0, 1, {error},
                              {{pid, "unknown", false, force ? forced_method : graceful_method, error}}};
}

// TERM can be handled by the process, which lets it close in order; KILL cannot be caught. The id
// must be above 1, since kill treats 0 and negative numbers as process groups; the listing parser
// ensures that for ids from the search.
asio::awaitable<TerminationResult> ProcessManager::_terminate_process_unix(long long pid, bool force, long long) {
  const std::string id = std::to_string(pid);
  const std::vector<std::string> graceful = {"kill", "-TERM", id};
  const std::vector<std::string> forced = {"kill", "-KILL", id};
  co_return co_await terminate_with(pid, force, graceful, forced, "graceful (SIGTERM)", "force (SIGKILL)");
}

// Without /F, taskkill asks the process to close; with it, the process is ended outright.
asio::awaitable<TerminationResult> ProcessManager::_terminate_process_windows(long long pid, bool force, long long) {
  const std::string id = std::to_string(pid);
  const std::vector<std::string> graceful = {"taskkill", "/PID", id};
  const std::vector<std::string> forced = {"taskkill", "/F", "/PID", id};
  co_return co_await terminate_with(pid, force, graceful, forced, "graceful", "force");
}

asio::awaitable<TerminationResult> ProcessManager::terminate_simulator_process(long long pid, bool force,
                                                                               long long timeout) {
  // Linux and macOS share the kill command, so only Windows needs its own branch.
  if (platform_tag == Platform::Windows) co_return co_await _terminate_process_windows(pid, force, timeout);
  co_return co_await _terminate_process_unix(pid, force, timeout);
}

// Ends each process the search found and sums up the outcomes. One failed termination is recorded
// and the loop goes on. A failed search yields a report with the error, not an exception; only
// cancellation is thrown on. With three found and one failing, total_terminated is 2, errors has
// one entry and success is false.
asio::awaitable<StopResult> ProcessManager::stop_all_simulator_processes(bool force, long long timeout) {
  const long long start = wall_ms();
  StopResult report;
  report.platform = platform_display_name(platform_tag);
  std::exception_ptr failure;
  try {
    const auto processes = co_await find_simulator_processes();
    report.total_found = static_cast<int>(processes.size());
    // One after another, in search order: each process's attempts end before the next begins.
    for (const auto& process : processes) {
      std::exception_ptr termination_failure;
      try {
        TerminationResult result = co_await terminate_simulator_process(process.pid, force, timeout);
        report.total_terminated += result.terminated;
        for (auto& e : result.errors) report.errors.push_back(e);
        for (auto detail : result.details) {
          detail.name = process.name;
          report.details.push_back(std::move(detail));
        }
        // Skips the failure handling below, which is placed after the handler because it has to
        // await the cancellation state.
        continue;
      } catch (...) {
        termination_failure = std::current_exception();
      }
      const auto state = co_await boost::asio::this_coro::cancellation_state;
      // Ends the loop at once, leaving the remaining processes alone. The exception passes through
      // the outer handler, which makes the same test again.
      if (is_cancelled(state, termination_failure)) std::rethrow_exception(termination_failure);
      const std::string error =
          "Failed to terminate process " + std::to_string(process.pid) + ": " + error_text(termination_failure);
      report.errors.push_back(error);
      // The method is "unknown" because an exception does not tell which attempt was under way.
      report.details.push_back({process.pid, process.name, false, "unknown", error});
    }
    // Finding no process leaves the error list empty and therefore counts as success.
    report.success = report.errors.empty();
    report.duration = wall_ms() - start;
    co_return report;
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  // A fresh report, whose defaults give success false and zero counts; only the platform is
  // carried over.
  StopResult failed;
  failed.platform = report.platform;
  failed.errors = {error_text(failure)};
  failed.duration = wall_ms() - start;
  co_return failed;
}

asio::awaitable<StopResult> ProcessManager::stop_simulator(const json& force, const json& timeout, const json&) {
  // Both checks come before any process is touched. The conversion below dereferences an optional,
  // so it depends on the time-out having been accepted first.
  require_valid(validate_force_flag(force), "Invalid force flag");
  require_valid(validate_timeout(timeout), "Invalid timeout");
  co_return co_await _stop_validated(force_flag_meaning(force), *to_integer(timeout));
}

asio::awaitable<StopResult> ProcessManager::_stop_validated(bool force, long long timeout) {
  StopResult report = co_await stop_all_simulator_processes(force, timeout);
  logger.info("Stop simulator completed. Found: " + std::to_string(report.total_found) +
              ", Terminated: " + std::to_string(report.total_terminated) +
              ", Success: " + (report.success ? "True" : "False"));
  co_return report;
}

json ProcessManager::get_simulator_status() const {
  return {{"running", false}, {"process_count", 0}, {"processes", json::array()},
          {"message", "Simulator status checking not fully implemented"}};
}

}  // namespace kavro
