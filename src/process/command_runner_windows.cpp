// Running a system command on Windows: no shell, output captured, waited for without blocking
// the event loop.
#include <windows.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <system_error>
#include <thread>

#include "process/command_runner.hpp"

namespace kavro {

namespace asio = boost::asio;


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

}  // namespace kavro
