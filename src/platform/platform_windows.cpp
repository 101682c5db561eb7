#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

namespace kavro {

namespace {

// Until the event loop watches the signals, an interrupt still ends the process cleanly.
extern "C" void early_interrupt(int) {
  static const char kText[] = "\nShutdown requested by user\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), kText, sizeof kText - 1, &written, nullptr);
  std::_Exit(0);
}

// Closing the console window, logging off and shutting down arrive as console events that the
// C runtime does not turn into signals: they become SIGTERM, which the server handles like any
// other request to stop. Windows ends the process when this handler returns, so it waits.
BOOL WINAPI console_closing(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  std::raise(SIGTERM);
  ::Sleep(INFINITE);
  return TRUE;
}

}  // namespace

long long own_process_id() { return static_cast<long long>(::GetCurrentProcessId()); }

std::tm local_calendar_time(std::time_t t) {
  std::tm tm{};
  ::localtime_s(&tm, &t);
  return tm;
}

std::tm utc_calendar_time(std::time_t t) {
  std::tm tm{};
  ::gmtime_s(&tm, &t);
  return tm;
}

// Windows has no execute permission bit: a file that exists may be run.
bool has_execute_permission(const std::string&) { return true; }

std::string home_folder() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  const char* drive = std::getenv("HOMEDRIVE");
  const char* path = std::getenv("HOMEPATH");
  if (drive && path) return std::string(drive) + path;
  return "";
}

void prepare_process() {
  // Bytes out as written: no line feed becomes a carriage return and line feed.
  ::_setmode(::_fileno(stdin), _O_BINARY);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  std::signal(SIGINT, early_interrupt);
  std::signal(SIGBREAK, early_interrupt);
  std::signal(SIGTERM, early_interrupt);
  ::SetConsoleCtrlHandler(console_closing, TRUE);
}

}  // namespace kavro
