/*
 * Formats time points in two steps: broken_down yields calendar fields for the wanted zone, then
 * snprintf lays them out in a fixed buffer.
 */
#include "text/time_text.hpp"

#include <cstdio>

#include "platform/platform.hpp"

namespace kavro {

namespace {

std::tm broken_down(std::chrono::system_clock::time_point when, TimeZone zone) {
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  return zone == TimeZone::Local ? local_calendar_time(t) : utc_calendar_time(t);
}

}  // namespace

std::string clock_time(std::chrono::system_clock::time_point when) {
  const std::tm tm = broken_down(when, TimeZone::Local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::string iso_timestamp(std::chrono::system_clock::time_point when, TimeZone zone) {
  const std::tm tm = broken_down(when, zone);
  // std::tm stops at whole seconds, so the fraction comes from the time point: 1.25 s after the
  // epoch gives 250000.
  const auto micros = static_cast<int>(
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count() % 1000000);
  char text[48];
  // tm_year counts from 1900 and tm_mon from 0.
  int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // n is the length so far, so the fraction starts on the terminator.
  if (micros != 0) std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), ".%06d", micros);
  return text;
}

}  // namespace kavro
