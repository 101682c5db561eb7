/*
 * Words a failed command as one sentence; arguments are quoted but not escaped, so it's appears as
 * 'it's'.
 */
#include "process/command_runner.hpp"

namespace kavro {

std::string describe_command_failure(const std::vector<std::string>& argv, int exit_status) {
  std::string list;
  for (const auto& a : argv) {
    if (!list.empty()) list += ", ";
    list += "'" + a + "'";
  }
  return "Command '[" + list + "]' returned non-zero exit status " + std::to_string(exit_status) + ".";
}

}  // namespace kavro
