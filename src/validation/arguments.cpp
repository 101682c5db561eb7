/*
 * Builds checked argument records from JSON through three layered helpers: member finds a field,
 * take_text also demands a string, and take_choice also demands a listed value. Each from_json
 * returns a filled record or throws ValueError at the first failed check, with the field name at
 * the start of the message. Members it does not ask for are ignored.
 */
#include "validation/arguments.hpp"

#include <algorithm>
#include <cmath>

#include "validation/vocabularies.hpp"
#include "errors/value_error.hpp"

namespace kavro {

namespace {

// Returns a reference into values, or to a shared null when an optional field is missing, so
// values must outlive the result. Anything but an object counts as having no members. A required
// field that is present but null is returned, and is left to the caller's type check.
const json& member(const json& values, const char* name, bool required) {
  static const json absent;
  if (values.is_object()) {
    auto it = values.find(name);
    if (it != values.end()) return *it;
  }
  if (required) throw ValueError(std::string(name) + ": field required");
  return absent;
}

std::string take_text(const json& values, const char* name) {
  const json& v = member(values, name, true);
  if (!v.is_string()) throw ValueError(std::string(name) + ": value is not a valid string");
  return v.get<std::string>();
}

template <std::size_t N>
std::string take_choice(const json& values, const char* name,
                        const std::array<std::string_view, N>& choices) {
  std::string text = take_text(values, name);
  // The match is exact, including letter case.
  if (std::find(choices.begin(), choices.end(), text) == choices.end())
    throw ValueError(std::string(name) + ": unexpected value '" + text + "'");
  return text;
}

}  // namespace

RemotePressArgs RemotePressArgs::from_json(const json& values) {
  RemotePressArgs args;
  args.key = take_text(values, "key");
  const json& d = member(values, "duration", false);
  // Missing and null look alike here, and both keep the default.
  if (!d.is_null()) {
    // Whole numbers only: 150 and 150.0 are taken, 150.5 is not.
    if (d.is_number_unsigned()) {
      // Capped at 2^40 before the cast, so a huge unsigned value cannot turn negative and the
      // range check still sees a large number.
      args.duration = static_cast<long long>(std::min<unsigned long long>(d.get<unsigned long long>(), 1ULL << 40));
    } else if (d.is_number_integer()) {
      args.duration = d.get<long long>();
    } else if (d.is_number_float() && std::trunc(d.get<double>()) == d.get<double>() &&
               std::fabs(d.get<double>()) < 1e15) {
      args.duration = static_cast<long long>(d.get<double>());
    } else {
      throw ValueError("duration: value is not a valid integer");
    }
    // Applies to a given duration only; the default does not pass through it.
    if (args.duration < kPressDurations.least || args.duration > kPressDurations.most)
      throw ValueError("duration must be between " + std::to_string(kPressDurations.least) + " and " +
                       std::to_string(kPressDurations.most) + " milliseconds");
  }
  return args;
}

InstallAppArgs InstallAppArgs::from_json(const json& values) {
  InstallAppArgs args;
  args.path = take_text(values, "path");
  // The first lookup only tests for presence; a missing or null type keeps the record's default.
  if (!member(values, "type", false).is_null()) args.type = take_choice(values, "type", APP_TYPES);
  return args;
}

UninstallAppArgs UninstallAppArgs::from_json(const json& values) {
  return {take_text(values, "app_id")};
}

SetOrientationArgs SetOrientationArgs::from_json(const json& values) {
  return {take_choice(values, "orientation", ORIENTATIONS)};
}

SetScaleArgs SetScaleArgs::from_json(const json& values) {
  const json& v = member(values, "scale", true);
  if (!v.is_number()) throw ValueError("scale: value is not a valid number");
  SetScaleArgs args{v.get<double>()};
  // Compared without tolerance, so a value merely close to a listed scale is refused.
  if (std::find(SUPPORTED_SCALES.begin(), SUPPORTED_SCALES.end(), args.scale) ==
      SUPPORTED_SCALES.end())
    throw ValueError("scale must be one of: " + scale_list_text());
  return args;
}

SetResolutionArgs SetResolutionArgs::from_json(const json& values) {
  return {take_choice(values, "resolution", SUPPORTED_RESOLUTIONS)};
}

ChangeRemoteTypeArgs ChangeRemoteTypeArgs::from_json(const json& values) {
  return {take_choice(values, "type", SUPPORTED_REMOTE_TYPES)};
}

}  // namespace kavro
