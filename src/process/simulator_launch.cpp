// Finding, checking and launching the simulator executable.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

#include "validation/conversions.hpp"
#include <boost/asio/this_coro.hpp>

#include "errors/cancellation.hpp"
#include "errors/errors.hpp"
#include "process/process_manager.hpp"

namespace kavro {

namespace asio = boost::asio;
namespace fs = std::filesystem;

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
  std::error_code ec;
  fs::file_status st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
    throw fs::filesystem_error("status", path, ec);
  return fs::is_regular_file(st);
}

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home ? home : "";
}

}  // namespace

ProcessManager::ProcessManager(asio::any_io_executor executor)
    : logger(get_logger("ProcessManager")), platform_tag(current_platform_tag()), executor_(executor) {}

std::optional<std::string> ProcessManager::_find_simulator_in_kavro_studio(const std::string& root) {
  const fs::path base(root);
  for (const auto& candidate : {base / "tools" / "dax-tv-simulator" / "simulator.exe",
                                base / "tools" / "dax-tv-simulator" / "simulator",
                                base / "tools" / "emulator" / "simulator.exe",
                                base / "tools" / "emulator" / "simulator"})
    if (is_regular_file_at(candidate)) return candidate.string();
  return std::nullopt;
}

std::vector<std::string> ProcessManager::_get_common_simulator_paths() const {
  if (platform_tag == "win32") {
    const std::string tail = "\\Kavro Studio\\tools\\dax-tv-simulator\\simulator.exe";
    return {env_or("ProgramFiles", "C:\\Program Files") + tail,
            env_or("ProgramFiles(x86)", "C:\\Program Files (x86)") + tail,
            "C:\\Kavro Studio\\tools\\dax-tv-simulator\\simulator.exe",
            "C:\\kavro-studio\\tools\\dax-tv-simulator\\simulator.exe",
            "C:\\Users\\devuser\\.kavro-extension-platform\\server\\sdktools\\data\\simulator.exe"};
  }
  if (platform_tag == "darwin")
    return {"/Applications/Kavro Studio/tools/dax-tv-simulator/simulator",
            home_folder() + "/Kavro Studio/tools/dax-tv-simulator/simulator",
            "/opt/kavro-studio/tools/dax-tv-simulator/simulator"};
  return {"/opt/kavro-studio/tools/dax-tv-simulator/simulator",
          home_folder() + "/kavro-studio/tools/dax-tv-simulator/simulator",
          "/usr/local/kavro-studio/tools/dax-tv-simulator/simulator"};
}

std::optional<std::string> ProcessManager::get_simulator_executable_path() {
  const char* raw = std::getenv("KAVRO_SDK_ROOT");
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

ValidationResult ProcessManager::validate_simulator_path(const std::string& path) {
  try {
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      throw fs::filesystem_error("status", path, ec);
    if (!fs::exists(st)) return ValidationResult::invalid("Kavro Web Simulator executable not found at: " + path);
    if (!fs::is_regular_file(st)) return ValidationResult::invalid("Kavro Web Simulator path is not a file: " + path);
    if (platform_tag == "win32") {
      std::string name = fs::path(path).filename().string();
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0)
        return ValidationResult::invalid("Windows simulator executable must have .exe extension: " + path);
    }
#ifndef _WIN32
    else if (::access(path.c_str(), X_OK) != 0) {
      return ValidationResult::invalid("Kavro Web Simulator executable exists but lacks execute permissions: " + path);
    }
#endif
    return ValidationResult::ok();
  } catch (const std::exception& e) {
    return ValidationResult::invalid(std::string("Error validating simulator path: ") + e.what());
  }
}

#ifndef _WIN32

long long ProcessManager::start_simulator_process(const std::string& path) {
  // Prepared before fork: the child only makes async-signal-safe calls.
  std::vector<char*> argv{const_cast<char*>(path.c_str()), nullptr};
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    if (devnull >= 0) ::close(devnull);
    throw std::system_error(err, std::generic_category(), "fork");
  }
  if (pid == 0) {
    ::setsid();  // a session of its own: off the server's process group and terminal
    // Standard output carries the protocol; the simulator must never write into it.
    if (devnull >= 0) {
      ::dup2(devnull, STDIN_FILENO);
      ::dup2(devnull, STDOUT_FILENO);
    }
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
#endif
      for (int fd = 3; fd < 65536; ++fd) ::close(fd);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(path.c_str(), argv.data());
    ::_exit(127);
  }
  if (devnull >= 0) ::close(devnull);
  reap_when_done(pid);
  return pid;
}

bool ProcessManager::is_running(long long pid) {
  int status = 0;
  const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  if (r == 0) return true;
  if (r < 0 && errno == ECHILD) return ::kill(static_cast<pid_t>(pid), 0) == 0;
  return false;
}

// Collects the exit status of a simulator we started once it ends, so no zombie stays
// behind; nothing ever waits for it.
void ProcessManager::reap_when_done(long long pid) {
#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd >= 0) {
    auto watcher = std::make_shared<asio::posix::stream_descriptor>(executor_, pidfd);
    watcher->async_wait(asio::posix::stream_descriptor::wait_read,
                        [watcher, pid](const boost::system::error_code&) {
                          int status;
                          ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
                        });
    return;
  }
#endif
  auto timer = std::make_shared<asio::steady_timer>(executor_);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [timer, pid, poll] {
    int status;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r != 0) return;
    timer->expires_after(std::chrono::seconds(1));
    timer->async_wait([poll](const boost::system::error_code& ec) {
      if (!ec) (*poll)();
    });
  };
  (*poll)();
}

#else  // _WIN32

long long ProcessManager::start_simulator_process(const std::string& path) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), n);
  std::wstring command_line = L"\"" + std::wstring(wide.c_str()) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info{};
  // A process group of its own, no console, and no handle of the server inherited.
  if (!::CreateProcessW(wide.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup, &info))
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreateProcess");
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return static_cast<long long>(info.dwProcessId);
}

bool ProcessManager::is_running(long long pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return false;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  ::CloseHandle(process);
  return running;
}

// Windows keeps no zombies: nothing to collect.
void ProcessManager::reap_when_done(long long) {}

#endif

asio::awaitable<StartResult> ProcessManager::start_simulator(const json& wait_time_arg, const json& timeout_arg,
                                                             const StartProgress& progress) {
  require_valid(validate_wait_time(wait_time_arg), "Invalid wait time");
  require_valid(validate_timeout(timeout_arg), "Invalid timeout");
  const long long wait_time = *to_integer(wait_time_arg);
  const long long timeout = *to_integer(timeout_arg);

  const auto path = get_simulator_executable_path();
  if (!path) throw ProcessError(kSimulatorNotFoundText);
  require_valid(validate_simulator_path(*path), "Invalid simulator path");
  logger.info("Starting simulator from: " + *path);

  std::exception_ptr failure;
  try {
    const long long pid = start_simulator_process(*path);
    const long long wait = std::min(wait_time, timeout);
    if (wait > 0) {
      logger.info("Waiting " + std::to_string(wait) + "ms for simulator to start...");
      asio::steady_timer timer(executor_);
      const auto start = std::chrono::steady_clock::now();
      const auto deadline = start + std::chrono::milliseconds(wait);
      // Progress every half second, for clients that asked for it.
      for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        timer.expires_at(std::min(deadline, now + std::chrono::milliseconds(500)));
        co_await timer.async_wait(asio::use_awaitable);
        if (progress) {
          const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::steady_clock::now() - start);
          progress(std::min<long long>(elapsed.count(), wait), wait);
        }
      }
    }
    if (!is_running(pid)) throw ProcessError("Simulator process terminated unexpectedly");
    logger.info("Kavro Web Simulator started successfully. PID: " + std::to_string(pid) + ", Path: " + *path);
    co_return StartResult{true, "started", pid, *path, wait_time, timeout,
                          "Simulator started successfully (PID: " + std::to_string(pid) + ")"};
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  logger.error("Failed to start Kavro Web Simulator", failure);
  throw ProcessError("Failed to start simulator: " + error_text(failure));
}

}  // namespace kavro
