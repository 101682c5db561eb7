// Launching the simulator detached on POSIX systems, and collecting it when it ends.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <system_error>

#include "platform/child_spawn.hpp"
#include "platform/descriptors.hpp"
#include "process/process_manager.hpp"

namespace kavro {

namespace asio = boost::asio;

long long ProcessManager::start_simulator_process(const std::string& path) {
  // The simulator's own output and errors go to a file of their own, through one descriptor so
  // that their lines keep the order they were written in; never into the server's standard
  // output (the protocol) or error (a client that reads it to its end would wait for the
  // simulator).
  ::mkdir(kSimulatorOutputFolder, 0777);
  const int output = ::open(kSimulatorOutputFile, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  SpawnPlan plan;
  plan.argv = {path};
  plan.stdout_fd = output;  // both the null device when the file cannot be opened
  plan.stderr_fd = output;
  plan.new_session = true;
  long long pid = -1;
  try {
    pid = spawn_child(plan);
  } catch (...) {
    if (output >= 0) ::close(output);
    throw;
  }
  if (output >= 0) ::close(output);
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
  if (const int pidfd = open_process_descriptor(pid); pidfd >= 0) {
    auto watcher = std::make_shared<asio::posix::stream_descriptor>(executor_, pidfd);
    watcher->async_wait(asio::posix::stream_descriptor::wait_read,
                        [watcher, pid](const boost::system::error_code&) {
                          int status;
                          ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
                        });
    return;
  }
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

}  // namespace kavro
