/*
 * Reads memory figures from the process's status file under /proc, one line per field; both public
 * functions differ only in the field they ask for.
 */
#include <fstream>
#include <string>

#include "support/process_inspection.hpp"

namespace kavro::test {

const long kMemoryNoiseKb = 0;

namespace {
// For "VmRSS:  5120 kB", stol skips the blanks and stops at the unit, giving 5120. A file that
// cannot be opened yields no lines, hence -1.
long status_kb(long long pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  return -1;
}
}  // namespace

long rss_kb(long long pid) { return status_kb(pid, "VmRSS:"); }
long peak_rss_kb(long long pid) { return status_kb(pid, "VmHWM:"); }

}  // namespace kavro::test
