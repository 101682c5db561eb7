// Launching the simulator detached on Windows.
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/command_line_windows.hpp"
#include "process/process_manager.hpp"

namespace kavro {

long long ProcessManager::start_simulator_process(const std::string& path) {
  const std::wstring wide = windows::widen(path);
  std::wstring command_line = windows::quoted_argument(wide);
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

}  // namespace kavro
