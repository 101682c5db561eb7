#include <windows.h>
#include <psapi.h>

#include "platform/heap.hpp"

namespace kavro {

// The process heap serves every thread already.
void share_one_heap_between_threads() {}

// Large blocks are the system's own allocations, returned as they are freed.
void give_back_free_memory() {}

std::size_t resident_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.WorkingSetSize;
}

}  // namespace kavro
