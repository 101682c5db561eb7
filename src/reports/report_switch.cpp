#include "reports/report_switch.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "text/letter_case.hpp"

namespace kavro {

namespace {

bool one_of(std::string_view value, const std::array<std::string_view, 4>& words) {
  const std::string folded = to_lower(value);
  return std::find(words.begin(), words.end(), folded) != words.end();
}

}  // namespace

std::optional<std::string> usage_reports_turned_off_by() {
  if (const char* value = std::getenv("KAVRO_STATS"); value && one_of(value, {"off", "0", "false", "no"}))
    return std::string("KAVRO_STATS=") + value;
  // The convention asks for 1; a tool that honours it also takes the other ways of saying yes.
  if (const char* value = std::getenv("DO_NOT_TRACK"); value && one_of(value, {"1", "true", "yes", "on"}))
    return std::string("DO_NOT_TRACK=") + value;
  return std::nullopt;
}

}  // namespace kavro
