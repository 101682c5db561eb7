/*
 * Reads KAVRO_STATS and DO_NOT_TRACK from the environment on each call and decides whether they
 * turn usage reports off. The two settings work in opposite directions: a no in the first or a yes
 * in the second is enough. The second function asks the first, and explains a value found in
 * neither word list only while reports are still on.
 */
#include "reports/report_switch.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>

#include "text/letter_case.hpp"

namespace kavro {

namespace {

constexpr std::array<std::string_view, 4> kYes = {"1", "true", "yes", "on"};
constexpr std::array<std::string_view, 4> kNo = {"0", "false", "no", "off"};

bool one_of(std::string_view value, const std::array<std::string_view, 4>& words) {
  const std::string folded = to_lower(value);
  return std::find(words.begin(), words.end(), folded) != words.end();
}

// Unset and empty both count as understood. The null test comes first because a string_view cannot
// be made from null.
bool understood(const char* value) { return !value || !*value || one_of(value, kYes) || one_of(value, kNo); }

}  // namespace

std::optional<std::string> usage_reports_turned_off_by() {
  if (const char* value = std::getenv("KAVRO_STATS"); value && one_of(value, kNo))
    return std::string("KAVRO_STATS=") + value;
  // The convention asks for 1; a tool that honours it also takes the other ways of saying yes.
  if (const char* value = std::getenv("DO_NOT_TRACK"); value && one_of(value, kYes))
    return std::string("DO_NOT_TRACK=") + value;
  return std::nullopt;
}

std::optional<std::string> usage_report_switch_not_understood() {
  if (usage_reports_turned_off_by()) return std::nullopt;  // off by the other: nothing is left to doubt
  const char* stats = std::getenv("KAVRO_STATS");
  const char* dnt = std::getenv("DO_NOT_TRACK");
  // KAVRO_STATS is looked at first, so when both hold unknown words only this one is named.
  if (!understood(stats))
    return std::string("KAVRO_STATS=") + stats + " is not understood (off, 0, false or no turn usage reports off): "
           "usage reports stay on";
  if (!understood(dnt))
    return std::string("DO_NOT_TRACK=") + dnt + " is not understood (1, true, yes or on turn usage reports off): "
           "usage reports stay on";
  return std::nullopt;
}

}  // namespace kavro
