// One input = the output of ps or tasklist.
#include <cstdint>

#include "process/process_records.hpp"

// The traps hold the parsers to their results: a ps record has a name and a command, and a
// tasklist image name holds no quote mark.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string output(reinterpret_cast<const char*>(data), size);
  for (const auto& p : kavro::parse_ps_listing(output, "linux", 1))
    if (p.name.empty() || p.command.empty()) __builtin_trap();
  for (const auto& e : kavro::parse_tasklist_listing(output, 1))
    if (e.image.find('"') != std::string::npos) __builtin_trap();
  return 0;
}
