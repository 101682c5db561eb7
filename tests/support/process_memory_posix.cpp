#include <fstream>
#include <string>

#include "support/process_inspection.hpp"

namespace kavro::test {

const long kMemoryNoiseKb = 0;

long rss_kb(long long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace kavro::test
