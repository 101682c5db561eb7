// Launching the simulator detached on Windows.
#include <windows.h>

#include <string>
#include <system_error>

#include "platform/command_line_windows.hpp"
#include "process/process_manager.hpp"

namespace kavro {

namespace {

// The simulator's output file, opened for appending by the simulator: inheritable, and shared
// so that get_simulator_output reads it while the simulator writes. Null when it cannot be
// opened.
HANDLE open_output_file() {
  ::CreateDirectoryW(windows::widen(kSimulatorOutputFolder).c_str(), nullptr);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE file = ::CreateFileW(windows::widen(kSimulatorOutputFile).c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  return file == INVALID_HANDLE_VALUE ? nullptr : file;
}

}  // namespace

long long ProcessManager::start_simulator_process(const std::string& path) {
  const std::wstring wide = windows::widen(path);
  std::wstring command_line = windows::quoted_argument(wide);
  // Its standard output and error both go to the output file, through the one handle, so that
  // their lines keep the order they were written in; it inherits that handle and nothing else
  // of the server's (an explicit list).
  const HANDLE output = open_output_file();
  SIZE_T attribute_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_size);
  std::string attribute_memory(attribute_size, '\0');
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
  HANDLE inherited[] = {output};
  const bool listed = output && ::InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_size) &&
                      ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                  sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
  startup.StartupInfo.wShowWindow = SW_SHOWNORMAL;
  if (listed) {
    startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nullptr;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = attributes;
  }
  PROCESS_INFORMATION info{};
  // A process group of its own, no console; without the list, no handle inherited at all.
  const BOOL started = ::CreateProcessW(
      wide.c_str(), command_line.data(), nullptr, nullptr, listed ? TRUE : FALSE,
      CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, nullptr,
      &startup.StartupInfo, &info);
  const DWORD error = ::GetLastError();
  if (listed) ::DeleteProcThreadAttributeList(attributes);
  if (output) ::CloseHandle(output);
  if (!started) throw std::system_error(static_cast<int>(error), std::system_category(), "CreateProcess");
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
