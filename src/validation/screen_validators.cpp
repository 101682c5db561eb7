#include "validation/screen_validators.hpp"

#include <string>

#include "validation/conversions.hpp"

namespace kavro {

ValidationResult validate_key_sequence(const json& value) {
  if (!value.is_array() || value.empty() || value.size() > kMaxKeySequence)
    return ValidationResult::invalid("Keys must be a list of 1 to " + std::to_string(kMaxKeySequence) +
                                     " remote keys");
  for (std::size_t i = 0; i < value.size(); ++i) {
    ValidationResult key = validate_remote_key(value[i]);
    if (!key.valid) return ValidationResult::invalid("Key " + std::to_string(i + 1) + ": " + key.error.value_or(""));
  }
  return ValidationResult::ok();
}

namespace {

ValidationResult flag(const json& value, const char* what) {
  if (!value.is_boolean()) return ValidationResult::invalid(std::string(what) + " must be true or false");
  return ValidationResult::ok();
}

}  // namespace

ValidationResult validate_save_to(const json& value) {
  if (value.is_null()) return ValidationResult::ok();
  if (!value.is_string() || value.get_ref<const std::string&>().empty())
    return ValidationResult::invalid("save_to must be the path of a file to write");
  // A NUL byte would end the name where the system reads it, and a line feed makes a name no
  // answer or log shows as it is.
  if (has_control_character(value.get_ref<const std::string&>()))
    return ValidationResult::invalid("save_to must not contain control characters (such as a NUL byte or a line feed)");
  return ValidationResult::ok();
}

ValidationResult validate_still_wait(const json& value) { return flag(value, "wait_until_still"); }

ValidationResult validate_screenshot_flag(const json& value) { return flag(value, "screenshot"); }

}  // namespace kavro
