// The checks of values the simulator's REST API takes from a vocabulary of its own: remote keys,
// scales, resolutions, remote types and orientations, each refused with the list of valid ones.
#include <algorithm>

#include "text/letter_case.hpp"
#include "text/value_text.hpp"
#include "validation/conversions.hpp"
#include "validation/validators.hpp"
#include "validation/vocabularies.hpp"

namespace kavro {

namespace {

template <class List>
std::string join(const List& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ", ";
    out += item;
  }
  return out;
}

}  // namespace

ValidationResult validate_remote_key(const json& value) {
  if (!value.is_string()) return ValidationResult::invalid("Remote key must be a string");
  const auto& key = value.get_ref<const std::string&>();
  if (!is_supported_remote_key(key))
    return ValidationResult::invalid("Invalid remote key: " + key +
                                     ". Supported keys: " + join(SUPPORTED_REMOTE_KEYS));
  return ValidationResult::ok();
}

ValidationResult validate_scale(const json& value) {
  auto x = to_real(value);
  if (!x) return ValidationResult::invalid("Scale must be a number");
  if (std::find(SUPPORTED_SCALES.begin(), SUPPORTED_SCALES.end(), *x) == SUPPORTED_SCALES.end())
    return ValidationResult::invalid("Invalid scale value: " + format_real(*x) +
                                     ". Valid values: " + scale_list_text());
  return ValidationResult::ok();
}

namespace {

// One of a vocabulary of texts, refused in the words of the vocabulary's own check: "Orientation
// must be a string", "Invalid orientation: sideways. Valid values: portrait, landscape".
template <class List>
ValidationResult one_of_listed(const json& value, const List& listed, const char* noun, const char* valid) {
  if (!value.is_string()) return ValidationResult::invalid(std::string(noun) + " must be a string");
  const auto& text = value.get_ref<const std::string&>();
  if (std::find(listed.begin(), listed.end(), text) == listed.end())
    return ValidationResult::invalid("Invalid " + to_lower(noun) + ": " + text + ". " + valid + ": " + join(listed));
  return ValidationResult::ok();
}

}  // namespace

ValidationResult validate_resolution(const json& value) {
  return one_of_listed(value, SUPPORTED_RESOLUTIONS, "Resolution", "Valid values");
}

ValidationResult validate_remote_type(const json& value) {
  return one_of_listed(value, SUPPORTED_REMOTE_TYPES, "Remote type", "Valid types");
}

ValidationResult validate_orientation(const json& value) {
  return one_of_listed(value, ORIENTATIONS, "Orientation", "Valid values");
}

}  // namespace kavro
