// Test child processes on POSIX systems.
#include "child_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace kavro::support {

// mkdtemp writes the chosen name over the X characters in place, so it needs the string's own
// writable buffer.
std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kavro-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

// The port is left at zero, so bind makes the kernel pick a free one, which getsockname then reads
// back.
unsigned short free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

ChildProcess::ChildProcess(const std::string& program, Options options) {
  cwd_ = options.cwd;
  if (cwd_.empty()) {
    cwd_ = make_temp_dir();
    own_cwd_ = true;
  }
  // The child opens this path before it changes folder, so a relative cwd still resolves against
  // the test's folder.
  stderr_path_ = cwd_ + "/stderr.txt";
  int in_pipe[2], out_pipe[2];
  if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  // Without close-on-exec the child would inherit the write end of its own stdin and never see it
  // end. The copies that dup2 makes at 0 and 1 do not carry the flag.
  for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::fcntl(fd, F_SETFD, FD_CLOEXEC);

  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    // Variables to be replaced are left out here and added below, so no name appears twice; a name
    // in both env and unset_env ends up set.
    if (options.env.count(name)) continue;
    bool unset = false;
    for (const auto& u : options.unset_env) unset = unset || u == name;
    if (!unset) env_strings.push_back(entry);
  }
  for (const auto& [k, v] : options.env) env_strings.push_back(k + "=" + v);
  // These pointers lead into env_strings, which must not change until the spawn is done.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // By convention the first argument is the program itself.
  std::vector<std::string> arg_strings{program};
  for (auto& a : options.args) arg_strings.push_back(a);
  std::vector<char*> argv;
  for (auto& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  // posix_spawn (a vfork underneath) costs the same whatever the size of this process, so a
  // start measured by the benchmark driver is the child's own start.
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  ::posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::posix_spawn_file_actions_addchdir_np(&actions, cwd_.c_str());
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, and it does not search PATH.
  const int failed = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  pid_ = pid;
  ::posix_spawn_file_actions_destroy(&actions);
  // A constructor that throws gets no destructor call, so the pipe ends are closed here.
  if (failed != 0) {
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) ::close(fd);
    pid_ = -1;
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The parent keeps only its own two ends. Had it kept the child's end of stdout, reading would
  // never reach the end after the child exits.
  in_ = in_pipe[1];
  out_ = out_pipe[0];
}

// Closing stdin first lets a child that reads to the end of its input finish by itself. After two
// seconds it is killed, and the second wait collects it so that no zombie stays.
ChildProcess::~ChildProcess() {
  close_stdin();
  if (!status_ && pid_ > 0) {
    if (!wait(std::chrono::milliseconds(2000))) {
      ::kill(static_cast<pid_t>(pid_), SIGKILL);
      wait(std::chrono::milliseconds(2000));
    }
  }
  if (out_ >= 0) ::close(out_);
  if (own_cwd_) {
    // The error_code form reports failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(cwd_, ec);
  }
}

void ChildProcess::send_raw(const std::string& bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // A pipe may take only part of the bytes, so the loop goes on from where the write stopped.
    ssize_t n = ::write(in_, p, left);
    if (n <= 0) {
      // An interrupted write is tried again; after any other failure the rest is dropped without a
      // report.
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void ChildProcess::send(const std::string& line) { send_raw(line + "\n"); }

void ChildProcess::close_stdin() {
  if (in_ >= 0) ::close(in_);
  // The -1 makes a second call, such as the destructor's, do nothing.
  in_ = -1;
}

// Reads in chunks and hands out one line at a time: with "a\nb" in buffer_ it returns "a" and
// keeps "b" for the next call.
std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The buffer is searched before the clock is checked, so a line that was already read is
    // returned even with a timeout of zero.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    // The time left is worked out anew each round, so output that trickles in cannot stretch the
    // timeout.
    if (left.count() <= 0 || out_ < 0) return std::nullopt;
    pollfd pfd{static_cast<int>(out_), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    // At the end of the output an unfinished last line stays in buffer_, where read_all can still
    // fetch it.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string ChildProcess::read_all(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                      std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{static_cast<int>(out_), POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) break;
    char chunk[65536];
    ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      break;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  // Includes what read_line left over, and empties the buffer so that a later call does not return
  // it again.
  return std::exchange(buffer_, {});
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be collected only once, so the status is kept for later calls.
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(static_cast<pid_t>(pid_), &status, WNOHANG);
    if (r == pid_) {
      // A child ended by SIGKILL, signal 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // Checked after waitpid, so a timeout of zero still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ChildProcess::signal(int signum) {
  // Once the child has been collected its pid may belong to another process; a pid of zero or
  // below would address whole groups.
  if (!status_ && pid_ > 0) ::kill(static_cast<pid_t>(pid_), signum);
}

std::string ChildProcess::stderr_text() const { return read_file(stderr_path_); }

}  // namespace kavro::support
