#pragma once
// The user's switch for usage reports: KAVRO_STATS=off (or 0, false, no, in any letter case) and
// the common DO_NOT_TRACK=1 turn them off; with neither, reports go out as always.
#include <optional>
#include <string>

namespace kavro {

// The setting that turned usage reports off, as "NAME=value", or nothing while they are on.
std::optional<std::string> usage_reports_turned_off_by();

// What the switches hold that is neither a way of saying yes nor no ("KAVRO_STATS=disabled"), in a
// sentence that says what is done instead; nothing when both are understood or unset.
std::optional<std::string> usage_report_switch_not_understood();

}  // namespace kavro
