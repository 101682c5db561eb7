#include <windows.h>
#include <psapi.h>

#include <optional>

#include "support/process_inspection.hpp"

namespace kavro::test {

// Wine reports the working set of another process (its private bytes read as zero); it moves
// by a few MB from one reading to the next without any allocation (seen: -3.2 to +5.6 MB).
const long kMemoryNoiseKb = 8 * 1024;

namespace {
std::optional<PROCESS_MEMORY_COUNTERS> counters_of(long long pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!process) return std::nullopt;
  PROCESS_MEMORY_COUNTERS counters{};
  const bool read = ::GetProcessMemoryInfo(process, &counters, sizeof counters);
  ::CloseHandle(process);
  if (!read) return std::nullopt;
  return counters;
}
}  // namespace

// The working set is what Windows calls resident memory.
long rss_kb(long long pid) {
  const auto counters = counters_of(pid);
  return counters ? static_cast<long>(counters->WorkingSetSize / 1024) : -1;
}

long peak_rss_kb(long long pid) {
  const auto counters = counters_of(pid);
  return counters ? static_cast<long>(counters->PeakWorkingSetSize / 1024) : -1;
}

}  // namespace kavro::test
