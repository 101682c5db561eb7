#pragma once
// Wall-clock times as the texts and logs write them.
#include <chrono>
#include <string>

namespace kavro {

enum class TimeZone { Local, Utc };

// "HH:MM:SS" in local time.
std::string clock_time(std::chrono::system_clock::time_point when);

// "YYYY-MM-DDTHH:MM:SS.ffffff", the fraction left out at zero microseconds; no zone suffix.
std::string iso_timestamp(std::chrono::system_clock::time_point when, TimeZone zone);

}  // namespace kavro
