// Test child processes on Windows: anonymous pipes polled with PeekNamedPipe (tests only).
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

#include "child_process.hpp"
#include "platform/command_line_windows.hpp"

namespace kavro::support {

namespace {

using windows::widen;

// The header stores pipe ends as integers, with -1 for a closed one; this turns them back into
// handles.
HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Winsock must be started before the first socket call; the constructor does this, so a static
// object is enough.
struct WinsockStarted {
  WinsockStarted() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  }
};

}  // namespace

// create_directory returns false when the folder already exists, so a name that is taken leads to
// another random one, up to 100 times.
std::string make_temp_dir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto dir = std::filesystem::temp_directory_path() / ("kavro-test-" + std::to_string(random()));
    std::error_code ec;
    if (std::filesystem::create_directory(dir, ec)) return dir.string();
  }
  throw std::runtime_error("cannot make a temporary folder");
}

unsigned short free_loopback_port() {
  // A function's static is initialized once, on the first call, even with several threads.
  static WinsockStarted started;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  ::closesocket(s);
  return ntohs(addr.sin_port);
}

ChildProcess::ChildProcess(const std::string& program, Options options) {
  cwd_ = options.cwd;
  if (cwd_.empty()) {
    cwd_ = make_temp_dir();
    own_cwd_ = true;
  }
  stderr_path_ = cwd_ + "\\stderr.txt";

  // Both ends of each pipe start out inheritable. The flag is then taken off the parent's ends,
  // since a child holding the write end of its own stdin would never see it end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read, in_write, out_read, out_write;
  if (!::CreatePipe(&in_read, &in_write, &inherit, 0) || !::CreatePipe(&out_read, &out_write, &inherit, 0))
    throw std::runtime_error("CreatePipe failed");
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  // The sharing flags let stderr_text read the file while the child still has it open.
  HANDLE err = ::CreateFileW(widen(stderr_path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);

  // The test's environment with the options' changes, as a sorted-as-given Unicode block.
  std::wstring block;
  if (wchar_t* env = ::GetEnvironmentStringsW()) {
    // The block is a row of zero-terminated strings closed by an empty one, which ends the loop.
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      const std::wstring entry = e;
      // The search starts at 1 because Windows keeps entries that begin with an equals sign:
      // "=C:=C:\dir" gives the name "=C:" and not an empty one.
      const std::wstring name = entry.substr(0, entry.find(L'=', 1));
      bool drop = false;
      // Names are compared without regard to case, as Windows does, so an option "PATH" replaces
      // an inherited "Path".
      for (const auto& [k, v] : options.env) drop = drop || _wcsicmp(widen(k).c_str(), name.c_str()) == 0;
      for (const auto& u : options.unset_env) drop = drop || _wcsicmp(widen(u).c_str(), name.c_str()) == 0;
      if (!drop) block += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(env);
  }
  for (const auto& [k, v] : options.env) block += widen(k + "=" + v) + L'\0';
  // The extra zero ends the whole block.
  block += L'\0';

  // Windows passes one command line and the child splits it, so each argument is quoted on its
  // own. CreateProcessW may write to this buffer, hence the modifiable string.
  std::wstring line = windows::quoted_argument(widen(program));
  for (const auto& a : options.args) line += L" " + windows::quoted_argument(widen(a));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read;
  startup.hStdOutput = out_write;
  startup.hStdError = err;
  PROCESS_INFORMATION info{};
  // Handles are inherited so that the child gets its three standard ones. The new process group
  // has the child's pid as its id, which signal() relies on for Ctrl+Break.
  const BOOL started = ::CreateProcessW(widen(program).c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, block.data(),
                                        widen(cwd_).c_str(), &startup, &info);
  // Read at once, before the calls below can overwrite it. The child's pipe ends are then closed
  // here whether or not it started; an open out_write in this process would keep stdout from ever
  // ending.
  const DWORD error = ::GetLastError();
  ::CloseHandle(in_read);
  ::CloseHandle(out_write);
  if (err != INVALID_HANDLE_VALUE) ::CloseHandle(err);
  if (!started) {
    ::CloseHandle(in_write);
    ::CloseHandle(out_read);
    throw std::runtime_error("cannot start " + program + ": error " + std::to_string(error));
  }
  ::CloseHandle(info.hThread);
  // The process handle stays open until the destructor, because waiting, ending the process and
  // reading its exit code need it.
  process_ = info.hProcess;
  pid_ = info.dwProcessId;
  in_ = reinterpret_cast<std::intptr_t>(in_write);
  out_ = reinterpret_cast<std::intptr_t>(out_read);
}

// Closing stdin lets a child that reads to the end of its input finish by itself; after two
// seconds it is ended with 137, the value the POSIX side reports for SIGKILL.
ChildProcess::~ChildProcess() {
  close_stdin();
  if (!status_ && process_) {
    if (!wait(std::chrono::milliseconds(2000))) {
      ::TerminateProcess(process_, 137);
      wait(std::chrono::milliseconds(2000));
    }
  }
  if (out_ != -1) ::CloseHandle(as_handle(out_));
  if (process_) ::CloseHandle(process_);
  if (own_cwd_) {
    // With an error_code a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(cwd_, ec);
  }
}

void ChildProcess::send_raw(const std::string& bytes) {
  std::size_t at = 0;
  // Goes on after a partial write. Once stdin is closed this sends nothing, and a failed write
  // drops the rest without a report.
  while (in_ != -1 && at < bytes.size()) {
    DWORD written = 0;
    if (!::WriteFile(as_handle(in_), bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &written, nullptr) ||
        written == 0)
      return;
    at += written;
  }
}

void ChildProcess::send(const std::string& line) { send_raw(line + "\n"); }

void ChildProcess::close_stdin() {
  if (in_ != -1) ::CloseHandle(as_handle(in_));
  // Marks the end as closed, so closing again does nothing and send_raw stops at once.
  in_ = -1;
}

namespace {

// Bytes that are waiting in the pipe, read without blocking; false at its end.
bool read_available(std::intptr_t pipe, std::string& buffer) {
  DWORD available = 0;
  // The peek fails once the child's end is closed and the pipe is empty, which is how the end
  // shows; an open pipe with nothing in it succeeds with zero bytes.
  if (!::PeekNamedPipe(as_handle(pipe), nullptr, 0, nullptr, &available, nullptr)) return false;
  if (available == 0) return true;
  std::string chunk(available, '\0');
  DWORD n = 0;
  // Asks for no more than the peek reported, so the read does not block.
  if (!::ReadFile(as_handle(pipe), chunk.data(), available, &n, nullptr) || n == 0) return false;
  buffer.append(chunk.data(), n);
  return true;
}

}  // namespace

std::optional<std::string> ChildProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looks in the buffer before the clock, so a line read earlier is returned even with a timeout
    // of zero.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    if (out_ == -1 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    const std::size_t before = buffer_.size();
    if (!read_available(out_, buffer_)) {
      ::CloseHandle(as_handle(out_));
      out_ = -1;
      // The next round finds no line and returns nothing, while an unfinished last line stays in
      // buffer_ for read_all.
      continue;
    }
    // Sleeps only when nothing arrived, so a steady flow of output is read without pauses.
    if (buffer_.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string ChildProcess::read_all(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out_ != -1 && std::chrono::steady_clock::now() < deadline) {
    const std::size_t before = buffer_.size();
    if (!read_available(out_, buffer_)) {
      ::CloseHandle(as_handle(out_));
      out_ = -1;
      break;
    }
    if (buffer_.size() == before) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Hands over what read_line left as well, and leaves the buffer empty for the next call.
  return std::exchange(buffer_, {});
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // The first status seen is kept and returned by later calls.
  if (status_) return status_;
  // A timeout of zero only checks whether the process has ended.
  if (::WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  status_ = static_cast<int>(code);
  return status_;
}

// Windows has no signals between processes: Ctrl+Break goes to the child's process group (the
// console's way to ask a program to stop); anything else ends the process.
void ChildProcess::signal(int signum) {
  // Does nothing once wait has seen the child end.
  if (status_ || !process_) return;
  if (signum == SIGBREAK) {
    ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, static_cast<DWORD>(pid_));
    return;
  }
  ::TerminateProcess(process_, 128 + static_cast<UINT>(signum));
}

std::string ChildProcess::stderr_text() const { return read_file(stderr_path_); }

}  // namespace kavro::support
