#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include "platform/child_spawn.hpp"
#include "platform/descriptors.hpp"

namespace kavro {

namespace {

// The program a bare name stands for, searched in PATH as a shell would; the name itself when
// it has a slash. Empty with `err` set when nothing executable is found.
std::string resolve_program(const std::string& name, int& err) {
  err = ENOENT;
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return name;
  const char* raw = std::getenv("PATH");
  const std::string path = raw ? raw : "/usr/bin:/bin";
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    const std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (errno == EACCES) err = EACCES;  // as a shell reports a found but forbidden program
    if (end == std::string::npos) return "";
    start = end + 1;
  }
}

}  // namespace

long long spawn_child(const SpawnPlan& plan) {
  int err = 0;
  const std::string program = resolve_program(plan.argv.empty() ? "" : plan.argv[0], err);
  if (program.empty()) throw std::system_error(err, std::generic_category());
  // Everything the child needs is prepared before fork: it only makes async-signal-safe calls.
  std::vector<char*> argv;
  for (const auto& a : plan.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const int limit = descriptor_limit();
  int exec_error[2];  // the child reports a failed exec through it; a successful exec closes it
  make_pipe(exec_error);
  const int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  const int streams[3] = {plan.stdin_fd >= 0 ? plan.stdin_fd : devnull,
                          plan.stdout_fd >= 0 ? plan.stdout_fd : devnull,
                          plan.stderr_fd >= 0 ? plan.stderr_fd : devnull};

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (plan.new_session) ::setsid();
    for (int i = 0; i < 3; ++i)
      if (streams[i] >= 0) {
        if (streams[i] == i) ::fcntl(i, F_SETFD, 0);  // keep it across exec
        else ::dup2(streams[i], i);
      }
    close_inherited_descriptors(exec_error[1], limit);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(program.c_str(), argv.data());
    const int failure = errno;
    ssize_t ignored = ::write(exec_error[1], &failure, sizeof failure);
    (void)ignored;
    ::_exit(127);
  }
  const int fork_error = errno;
  ::close(exec_error[1]);
  if (devnull >= 0) ::close(devnull);
  if (pid < 0) {
    ::close(exec_error[0]);
    throw std::system_error(fork_error, std::generic_category(), "fork");
  }
  // End of file: the exec happened. An error number: it did not, and the child has exited.
  int failure = 0;
  ssize_t n;
  do n = ::read(exec_error[0], &failure, sizeof failure);
  while (n < 0 && errno == EINTR);
  ::close(exec_error[0]);
  if (n == static_cast<ssize_t>(sizeof failure)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    throw std::system_error(failure, std::generic_category());
  }
  return pid;
}

}  // namespace kavro
