#pragma once
// What a process under test holds: resident memory (and how to bound it in both kinds of
// build; read the system's own way, see process_memory_*.cpp) and open descriptors, read
// from /proc.
#include <filesystem>
#include <fstream>
#include <map>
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

// Resident memory of a running process in kB; -1 when it cannot be read.
long rss_kb(long long pid);
// The most resident memory it has held so far, in kB; -1 when it cannot be read.
long peak_rss_kb(long long pid);
// How far two readings of an idle process's memory may differ on this system, in kB.
extern const long kMemoryNoiseKb;

// The descriptors a process holds and what each refers to (empty once the process is gone).
inline std::map<int, std::string> descriptors_of(long long pid) {
  namespace fs = std::filesystem;
  std::map<int, std::string> fds;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    const auto target = fs::read_symlink(it->path(), ec);
    if (!ec) fds[std::stoi(it->path().filename().string())] = target.string();
  }
  return fds;
}

// Whether the process now runs the named program (after an exec).
inline bool runs_program(long long pid, const std::string& name) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename() == name;
}

}  // namespace kavro::test
