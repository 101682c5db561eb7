// Finding and checking the simulator executable, and the start with its wait. Launching itself
// is in the platform's file (simulator_launch_posix.cpp, ...).
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <boost/asio/this_coro.hpp>

#include "errors/cancellation.hpp"
#include "errors/errors.hpp"
#include "platform/platform.hpp"
#include "process/process_manager.hpp"
#include "validation/conversions.hpp"

namespace kavro {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Used by start_simulator as the message of its ProcessError, so the line breaks belong to the
// text. Adjacent literals are joined: a piece without a closing \n continues on the same line. The
// extern declaration in the header gives this constant external linkage, which a const at
// namespace scope would otherwise lack.
const char* const kSimulatorNotFoundText =
    "Kavro Web Simulator executable not found. Please ensure Kavro Studio is installed:\n"
    "\n"
    "For Kavro Extension 10.0+ Users:\n"
    "  KAVRO_SDK_ROOT should be automatically created during installation\n"
    "  Check if the environment variable exists: echo %KAVRO_SDK_ROOT% (Windows) or echo $KAVRO_SDK_ROOT "
    "(Linux/macOS)\n"
    "\n"
    "For Traditional Kavro Studio Users:\n"
    "  Ensure Kavro Studio is installed in one of these common directories:\n"
    "    Windows: C:\\Kavro Studio or C:\\Program Files\\Kavro Studio\n"
    "    Linux: /opt/kavro-studio or ~/kavro-studio\n"
    "    macOS: /Applications/Kavro Studio or ~/Kavro Studio\n"
    "\n"
    "Manual Configuration (if needed):\n"
    "  Windows: set KAVRO_SDK_ROOT=C:\\Kavro Studio\n"
    "  Linux/macOS: export KAVRO_SDK_ROOT=/path/to/kavro-studio\n"
    "\n"
    "The system will automatically search common installation directories for traditional Kavro Studio "
    "installations.";

namespace {

// A regular file, following symbolic links. A failure other than absence is not swallowed.
bool is_regular_file_at(const fs::path& path) {
  // The error code form lets absence be told from other failures. A missing file, or a path that
  // runs through something that is not a directory, gives false and lets a search go on. A denied
  // directory, for example, throws and ends the search.
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    throw fs::filesystem_error("status", path, ec);
  return fs::is_regular_file(st);
}

// The fallback applies only to an unset variable; one set to an empty string is returned as it is.
// The result is a copy, so it does not depend on the environment's own storage.
std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

}  // namespace

// The logger is a reference and must be bound here. Both remembered process ids start empty.
ProcessManager::ProcessManager(asio::any_io_executor executor)
    : logger(get_logger("ProcessManager")), platform_tag(current_platform()), executor_(executor) {}

// Tries four fixed places below the root and returns the first regular file. The order is the
// preference: the dax-tv-simulator folder before emulator, and within each the .exe name before
// the plain one. platform_tag plays no part in the choice.
std::optional<std::string> ProcessManager::_find_simulator_in_kavro_studio(const std::string& root) {
  const fs::path base(root);
  for (const auto& candidate : {base / "tools" / "dax-tv-simulator" / "simulator.exe",
                                base / "tools" / "dax-tv-simulator" / "simulator",
                                base / "tools" / "emulator" / "simulator.exe",
                                base / "tools" / "emulator" / "simulator"})
    if (is_regular_file_at(candidate)) return candidate.string();
  return std::nullopt;
}

// Returns complete file paths, not roots, in the order in which they are to be tried. It does not
// look at the disk; get_simulator_executable_path does that.
std::vector<std::string> ProcessManager::_get_common_simulator_paths() const {
  if (platform_tag == Platform::Windows) {
    // Starts with a separator because it is appended to a folder: a ProgramFiles of "D:\Apps"
    // gives "D:\Apps\Kavro Studio\tools\dax-tv-simulator\simulator.exe".
    const std::string tail = "\\Kavro Studio\\tools\\dax-tv-simulator\\simulator.exe";
    return {env_or("ProgramFiles", "C:\\Program Files") + tail,
            env_or("ProgramFiles(x86)", "C:\\Program Files (x86)") + tail,
            "C:\\Kavro Studio\\tools\\dax-tv-simulator\\simulator.exe",
            "C:\\kavro-studio\\tools\\dax-tv-simulator\\simulator.exe",
            "C:\\Users\\devuser\\.kavro-extension-platform\\server\\sdktools\\data\\simulator.exe"};
  }
  if (platform_tag == Platform::MacOS)
    return {"/Applications/Kavro Studio/tools/dax-tv-simulator/simulator",
            home_folder() + "/Kavro Studio/tools/dax-tv-simulator/simulator",
            "/opt/kavro-studio/tools/dax-tv-simulator/simulator"};
  return {"/opt/kavro-studio/tools/dax-tv-simulator/simulator",
          home_folder() + "/kavro-studio/tools/dax-tv-simulator/simulator",
          "/usr/local/kavro-studio/tools/dax-tv-simulator/simulator"};
}

// The configured root wins over the common folders, and the first hit ends the search. A root
// without a simulator is not an error: the common paths are tried next. Finding nothing returns an
// empty optional, which start_simulator turns into its own error.
std::optional<std::string> ProcessManager::get_simulator_executable_path() {
  const char* raw = std::getenv("KAVRO_SDK_ROOT");
  // A string must not be built from a null pointer. Mapping unset to empty also makes both cases
  // take the same branch below.
  const std::string root = raw ? raw : "";
  if (!root.empty()) {
    logger.info("Found KAVRO_SDK_ROOT environment variable: " + root);
    logger.info("Trying KAVRO_SDK_ROOT path: " + root);
    if (auto found = _find_simulator_in_kavro_studio(root)) {
      logger.info("✅ Found simulator using KAVRO_SDK_ROOT: " + *found);
      return found;
    }
    logger.warning("KAVRO_SDK_ROOT path exists but no simulator found at: " + root);
  } else {
    logger.info("KAVRO_SDK_ROOT environment variable not found");
  }
  logger.info("KAVRO_SDK_ROOT not found or no simulator, trying common installation paths...");
  const auto candidates = _get_common_simulator_paths();
  const std::string n = std::to_string(candidates.size());
  logger.info("Checking " + n + " common installation paths...");
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Counts from one for the reader: the second of five paths is logged as "[2/5] ".
    const std::string at = "[" + std::to_string(i + 1) + "/" + n + "] ";
    logger.info("  " + at + "Checking: " + candidates[i]);
    if (is_regular_file_at(candidates[i])) {
      logger.info("✅ Found simulator in common directory: " + candidates[i]);
      return candidates[i];
    }
    logger.debug("  " + at + "Not found: " + candidates[i]);
  }
  logger.warning("❌ No simulator executable found in any location");
  return std::nullopt;
}

// inspect_simulator_file makes the checks and this method words the outcome. The .exe rule is tied
// to platform_tag, so setting another platform changes what is accepted.
ValidationResult ProcessManager::validate_simulator_path(const std::string& path) {
  std::error_code ec;
  switch (inspect_simulator_file(path, platform_tag == Platform::Windows, ec)) {
    case SimulatorFileFault::None:
      return ValidationResult::ok();
    // The filesystem_error is built just for its text, which joins the path with the system's
    // message; it is not thrown.
    case SimulatorFileFault::Unreadable:
      return ValidationResult::invalid(std::string("Error validating simulator path: ") +
                                       fs::filesystem_error("status", path, ec).what());
    case SimulatorFileFault::Missing:
      return ValidationResult::invalid("Kavro Web Simulator executable not found at: " + path);
    case SimulatorFileFault::NotAFile:
      return ValidationResult::invalid("Kavro Web Simulator path is not a file: " + path);
    case SimulatorFileFault::NoExeExtension:
      return ValidationResult::invalid("Windows simulator executable must have .exe extension: " + path);
    case SimulatorFileFault::NotExecutable:
      return ValidationResult::invalid("Kavro Web Simulator executable exists but lacks execute permissions: " + path);
  }
  // Reached only by a value that none of the cases names; without it, control could run off the
  // end of the function.
  return ValidationResult::ok();
}


// Validates, finds the file, checks it, launches it, waits, and then looks whether the process is
// still there. Failures before the try keep their own text, while later ones get the common
// "Failed to start simulator" prefix.
asio::awaitable<StartResult> ProcessManager::start_simulator(const json& wait_time_arg, const json& timeout_arg,
                                                             const StartProgress& progress) {
  require_valid(validate_wait_time(wait_time_arg), "Invalid wait time");
  require_valid(validate_timeout(timeout_arg), "Invalid timeout");
  // The dereferences depend on both values having passed validation above.
  const long long wait_time = *to_integer(wait_time_arg);
  const long long timeout = *to_integer(timeout_arg);

  const auto path = get_simulator_executable_path();
  if (!path) throw ProcessError(kSimulatorNotFoundText);
  require_valid(validate_simulator_path(*path), "Invalid simulator path");
  logger.info("Starting simulator from: " + *path);

  std::exception_ptr failure;
  try {
    const long long pid = start_simulator_process(*path);
    // Stored before the wait, so that a start that is cancelled or fails during it still leaves
    // the id for running_started_simulator.
    started_pid_ = pid;
    // The time-out caps the wait: a wait of 10000 with a time-out of 5000 waits 5000. At zero the
    // timer is skipped and the process is checked at once.
    const long long wait = std::min(wait_time, timeout);
    if (wait > 0) {
      logger.info("Waiting " + std::to_string(wait) + "ms for simulator to start...");
      asio::steady_timer timer(executor_);
      const auto start = std::chrono::steady_clock::now();
      const auto deadline = start + std::chrono::milliseconds(wait);
      // Progress every half second from the start (a late wake-up does not put off the next), for
      // clients that asked for it.
      for (auto next = start + std::chrono::milliseconds(500);; next += std::chrono::milliseconds(500)) {
        const auto now = std::chrono::steady_clock::now();
        // The loop's only regular exit; it comes before the timer is set, so no further progress
        // is sent once the deadline has passed.
        if (now >= deadline) break;
        while (next <= now) next += std::chrono::milliseconds(500);
        // With a wait of 1200 the wake-ups fall at 500, 1000 and 1200, as the last step is cut to
        // the deadline. If the second one comes at 1100, the next is still 1200.
        timer.expires_at(std::min(deadline, next));
        // Suspends the coroutine without blocking its thread. Cancelling the wait throws from here
        // into the handler below.
        co_await timer.async_wait(asio::use_awaitable);
        // The default argument is an empty function, and calling that would throw
        // std::bad_function_call.
        if (progress) {
          const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - start);
          // Capped so that a late wake-up never reports more than the total. The explicit template
          // argument is needed because the duration's count may have another integer type than
          // long long.
          progress(std::min<long long>(elapsed.count(), wait), wait);
        }
      }
    }
    // A process that exits during the wait makes the start fail. Thrown inside the try, this gets
    // the same logging and prefix as a failed launch.
    if (!is_running(pid)) throw ProcessError("Simulator process terminated unexpectedly");
    logger.info("Kavro Web Simulator started successfully. PID: " + std::to_string(pid) + ", Path: " + *path);
    // Reports the wait and time-out as they were asked for, not the shorter time actually used.
    co_return StartResult{true, "started", pid, *path, wait_time, timeout,
                          "Simulator started successfully (PID: " + std::to_string(pid) + ")"};
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  // A cancelled start is passed on unchanged and not logged as an error. The launched process is
  // not ended here.
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  logger.error("Failed to start Kavro Web Simulator", failure);
  throw ProcessError("Failed to start simulator: " + error_text(failure));
}

std::optional<long long> ProcessManager::running_started_simulator() {
  // Forgets the id once the process is seen to have ended. Systems reuse process ids, so a kept
  // number could later belong to an unrelated process.
  if (started_pid_ && !is_running(*started_pid_)) started_pid_.reset();
  return started_pid_;
}

}  // namespace kavro
