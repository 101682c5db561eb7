/*
 * Tunes and trims glibc's malloc, and reads the process's resident size from /proc.
 */
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "platform/heap.hpp"

namespace kavro {

void share_one_heap_between_threads() { ::mallopt(M_ARENA_MAX, 1); }

void give_back_free_memory() { ::malloc_trim(0); }

std::size_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return 0;
  unsigned long size = 0, resident = 0;
  const bool read = std::fscanf(statm, "%lu %lu", &size, &resident) == 2;
  std::fclose(statm);
  // The file counts pages: 2,000 resident pages of 4,096 bytes make 8,192,000 bytes.
  return read ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

}  // namespace kavro
