// Screenshots on Windows: the stub's GDI window (under wine, on the Xvfb that
// scripts/test-windows.sh starts); the tests' tasklist lists nothing.
#include <windows.h>

#include "integration/screenshots_fixture.hpp"

namespace kavro::test {

const ScreenshotPlatform kScreenshotPlatform = {
    true, "simulator.exe",
    [](const std::string& root) {
      return std::map<std::string, std::string>{{"KAVRO_FAKE_TASKLIST", root + "/no-listing.csv"}};
    },
    [](long long pid) {
      if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(process, 1);
        ::CloseHandle(process);
      }
    }};

}  // namespace kavro::test
