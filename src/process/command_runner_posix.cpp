// Running a system command on POSIX systems: no shell, output captured, waited for without
// blocking the event loop.
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <csignal>
#include <set>
#include <system_error>

#include "platform/child_spawn.hpp"
#include "platform/descriptors.hpp"
#include "process/command_runner.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

int exit_status_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for the child without blocking the loop: a pidfd becomes readable when it exits;
// where pidfds are missing, a short poll of waitpid stands in.
asio::awaitable<int> wait_for_exit(pid_t pid) {
  auto executor = co_await asio::this_coro::executor;
  int status = 0;
  if (const int pidfd = open_process_descriptor(pid); pidfd >= 0) {
    asio::posix::stream_descriptor watcher(executor, pidfd);
    boost::system::error_code ec;
    co_await watcher.async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw boost::system::system_error(ec);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    co_return exit_status_of(status);
  }
  asio::steady_timer timer(executor);
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return exit_status_of(status);
    if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void end_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The commands running now, for end_running_commands.
std::set<pid_t>& running() {
  static std::set<pid_t> pids;
  return pids;
}

// Ends and reaps a child whose caller went away; keeps it in the running set meanwhile.
struct ChildGuard {
  explicit ChildGuard(pid_t p) : pid(p) { running().insert(pid); }
  ~ChildGuard() {
    // Not when end_running_commands has reaped it already: the pid may be another's by now.
    if (running().erase(pid) > 0 && !done) end_and_reap(pid);
  }
  pid_t pid;
  bool done = false;
};

}  // namespace

void end_running_commands() {
  for (const pid_t pid : running()) end_and_reap(pid);
  running().clear();
}

asio::awaitable<CommandResult> run_command(const std::vector<std::string>& argv, std::size_t output_limit) {
  auto executor = co_await asio::this_coro::executor;
  int out_pipe[2];
  make_pipe(out_pipe);
  SpawnPlan plan;
  plan.argv = argv;
  plan.stdout_fd = out_pipe[1];
  pid_t pid = -1;
  try {
    pid = static_cast<pid_t>(spawn_child(plan));
  } catch (const std::system_error& e) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    const int rc = e.code().value();
    throw std::system_error(rc, std::generic_category(),
                            "[Errno " + std::to_string(rc) + "] cannot run '" + argv[0] + "'");
  }
  ::close(out_pipe[1]);
  ChildGuard guard{pid};

  CommandResult result;
  asio::posix::stream_descriptor output(executor, out_pipe[0]);
  std::string chunk(64 * 1024, '\0');
  for (;;) {
    boost::system::error_code ec;
    std::size_t n = co_await output.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
    if (ec || n == 0) break;
    // Past the limit the output is drained and dropped, so the command never stalls on a full pipe.
    if (result.output.size() < output_limit)
      result.output.append(chunk.data(), std::min(n, output_limit - result.output.size()));
  }
  result.exit_status = co_await wait_for_exit(pid);
  guard.done = true;
  co_return result;
}

}  // namespace kavro
