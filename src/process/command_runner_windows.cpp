// Running a system command on Windows: no shell, output captured, waited for without blocking
// the event loop.
#include <windows.h>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>
#include <system_error>
#include <thread>

#include "platform/command_line_windows.hpp"
#include "process/command_runner.hpp"

namespace kavro {

namespace asio = boost::asio;
using windows::quoted_argument;
using windows::widen;


namespace {

// A bare program name is one of the system's own tools (tasklist, taskkill, wmic): it runs from
// the system folder or its wbem folder, never from the current folder or PATH, where anybody
// could have put a program of that name. A name with a folder runs as written.
std::wstring program_path(const std::string& name) {
  const std::wstring wide = widen(name);
  if (wide.find_first_of(L"\\/:") != std::wstring::npos) return wide;
  wchar_t folder[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "GetSystemDirectory");
  const std::wstring file = wide.size() > 4 && _wcsicmp(wide.c_str() + wide.size() - 4, L".exe") == 0 ? wide : wide + L".exe";
  for (const std::wstring& candidate : {std::wstring(folder) + L"\\" + file, std::wstring(folder) + L"\\wbem\\" + file}) {
    const DWORD attributes = ::GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  throw std::system_error(ERROR_FILE_NOT_FOUND, std::system_category(), "cannot run '" + name + "'");
}

// The job every command runs in: closing it, as the end of the server does whatever way it
// ends, ends them all.
HANDLE command_job() {
  static const HANDLE job = [] {
    HANDLE created = ::CreateJobObjectW(nullptr, nullptr);
    if (created) {
      JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
      limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
      ::SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    }
    return created;
  }();
  return job;
}

}  // namespace

void end_running_commands() {
  if (HANDLE job = command_job()) ::TerminateJobObject(job, 1);
}

asio::awaitable<CommandResult> run_command(const std::vector<std::string>& argv, std::size_t output_limit) {
  auto executor = co_await asio::this_coro::executor;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0))
    throw std::system_error(static_cast<int>(::GetLastError()), std::system_category(), "CreatePipe");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

  std::wstring program;
  try {
    program = program_path(argv.at(0));
  } catch (...) {
    ::CloseHandle(read_end);
    ::CloseHandle(write_end);
    throw;
  }
  std::wstring line;
  for (const auto& a : argv) line += (line.empty() ? L"" : L" ") + quoted_argument(widen(a));
  // The child inherits the write end of its output pipe and nothing else of the server's.
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::string attribute_memory(attribute_size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
  HANDLE inherited[] = {write_end};
  const bool listed = ::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) &&
                      ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.StartupInfo.wShowWindow = SW_HIDE;  // no console window flashes up
  startup.StartupInfo.hStdOutput = write_end;
  startup.StartupInfo.hStdError = write_end;
  startup.StartupInfo.hStdInput = nullptr;
  startup.lpAttributeList = listed ? attributes : nullptr;
  PROCESS_INFORMATION info{};
  // No shell: the program by its full path, the arguments a list.
  // Suspended until it is in the job, so that nothing it starts escapes the job.
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW | CREATE_SUSPENDED | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                                        nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(attributes);
  ::CloseHandle(write_end);
  if (!started) {
    ::CloseHandle(read_end);
    throw std::system_error(static_cast<int>(error), std::system_category(), "cannot run '" + argv[0] + "'");
  }
  if (HANDLE job = command_job()) ::AssignProcessToJobObject(job, info.hProcess);
  ::ResumeThread(info.hThread);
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
