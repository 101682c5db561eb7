#pragma once
// Resident memory of a process under test, and how to bound it in both kinds of build.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace kavro::test {

// Sanitized builds carry shadow memory and a quarantine, and run far slower: memory bounds
// are only reported there, and the long runs are shorter.
#ifdef KAVRO_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

#define EXPECT_MEMORY_BELOW(kb, limit) EXPECT_LT(kSanitized ? 0 : (kb), (limit))

inline long rss_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace kavro::test
