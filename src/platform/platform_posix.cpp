#include <limits.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/platform.hpp"

namespace kavro {

namespace {

// Until the event loop watches the signals, an interrupt still ends the process cleanly.
extern "C" void early_interrupt(int) {
  static const char kText[] = "\nShutdown requested by user\n";
  ssize_t ignored = ::write(STDOUT_FILENO, kText, sizeof kText - 1);
  (void)ignored;
  std::_Exit(0);
}

}  // namespace

long long own_process_id() { return ::getpid(); }

std::tm local_calendar_time(std::time_t t) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  return tm;
}

std::tm utc_calendar_time(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return tm;
}

bool has_execute_permission(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string home_folder() {
  if (const char* home = std::getenv("HOME")) return home;
  // No HOME: the password database's entry for this user, as the shell would find it.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return found->pw_dir;
  return "";
}

void prepare_process() {
  std::signal(SIGPIPE, SIG_IGN);
  // The text engine (libtesseract, loaded when the screen is first read) runs OpenMP threads that
  // spin while they wait: on a machine of two cores they slowed a read of the screen threefold
  // (0.45 s against 0.15 s on one thread). Read at the library's load, so set before any thread
  // starts; a value of the user's own stays.
  ::setenv("OMP_THREAD_LIMIT", "1", 0);
  if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
#ifdef OPEN_MAX
    // macOS refuses more than OPEN_MAX (its hard limit may read as unlimited).
    if (limit.rlim_cur > OPEN_MAX) limit.rlim_cur = OPEN_MAX;
#endif
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  std::signal(SIGINT, early_interrupt);
}

}  // namespace kavro
