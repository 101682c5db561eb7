#include "process/command_runner.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#endif

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <system_error>

#ifndef _WIN32
extern char** environ;
#endif

namespace kavro {

namespace asio = boost::asio;

std::string describe_command_failure(const std::vector<std::string>& argv, int exit_status) {
  std::string list;
  for (const auto& a : argv) {
    if (!list.empty()) list += ", ";
    list += "'" + a + "'";
  }
  return "Command '[" + list + "]' returned non-zero exit status " + std::to_string(exit_status) + ".";
}

#ifndef _WIN32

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
#ifdef SYS_pidfd_open
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    asio::posix::stream_descriptor watcher(executor, pidfd);
    boost::system::error_code ec;
    co_await watcher.async_wait(asio::posix::stream_descriptor::wait_read,
                                asio::redirect_error(asio::use_awaitable, ec));
    if (ec) throw boost::system::system_error(ec);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    co_return exit_status_of(status);
  }
#endif
  asio::steady_timer timer(executor);
  for (;;) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) co_return exit_status_of(status);
    if (r < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    timer.expires_after(std::chrono::milliseconds(5));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

// Ends and reaps a child whose caller went away.
struct ChildGuard {
  pid_t pid;
  bool done = false;
  ~ChildGuard() {
    if (done) return;
    ::kill(pid, SIGKILL);
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
};

}  // namespace

asio::awaitable<CommandResult> run_command(const std::vector<std::string>& argv, std::size_t output_limit) {
  auto executor = co_await asio::this_coro::executor;
  int out_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  if (devnull >= 0) ::close(devnull);
  if (rc != 0) {
    ::close(out_pipe[0]);
    throw std::system_error(rc, std::generic_category(),
                            "[Errno " + std::to_string(rc) + "] cannot run '" + argv[0] + "'");
  }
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

#else  // _WIN32

}  // namespace kavro

#include <windows.h>

#include <boost/asio/windows/object_handle.hpp>
#include <thread>

namespace kavro {

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// One argument quoted the way the C runtime splits a command line.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

}  // namespace

asio::awaitable<CommandResult> run_command(const std::vector<std::string>& argv, std::size_t output_limit) {
  auto executor = co_await asio::this_coro::executor;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0))
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreatePipe");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  std::wstring line;
  for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + quoted(widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_HIDE;  // no console window flashes up
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION info{};
  // No shell: the program is found by the system's search path, the arguments are a list.
  const BOOL started = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &info);
  const DWORD error = ::GetLastError();
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(read_end);
    throw std::system_error(static_cast<int>(error), std::system_category(), "cannot run '" + argv[0] + "'");
  }
  ::CloseHandle(info.hThread);

  // Anonymous pipes cannot be read asynchronously: a helper thread drains it.
  CommandResult result;
  std::thread reader([&result, read_end, output_limit] {
    char chunk[65536];
    DWORD n = 0;
    while (::ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0)
      if (result.output.size() < output_limit)
        result.output.append(chunk, std::min<std::size_t>(n, output_limit - result.output.size()));
  });
  asio::windows::object_handle process(executor, info.hProcess);
  boost::system::error_code ec;
  co_await process.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) ::TerminateProcess(info.hProcess, 1);  // the caller went away: end the command
  ::WaitForSingleObject(info.hProcess, INFINITE);
  reader.join();
  ::CloseHandle(read_end);
  DWORD code = 0;
  ::GetExitCodeProcess(info.hProcess, &code);
  if (ec) throw boost::system::system_error(ec);
  result.exit_status = static_cast<int>(code);
  co_return result;
}

#endif

}  // namespace kavro
