#include "validation/screen_validators.hpp"

#include <string>

#include "validation/conversions.hpp"

namespace kavro {

namespace {

// A whole number within the range, or the verdict that names the argument ("Delay must be an
// integer", "Delay must be between 0 and 10000 milliseconds").
ValidationResult within(const json& value, const char* what, IntegerRange range, const char* unit) {
  const auto n = to_integer(value);
  if (!n) return ValidationResult::invalid(std::string(what) + " must be an integer");
  if (*n < range.least || *n > range.most)
    return ValidationResult::invalid(std::string(what) + " must be between " + std::to_string(range.least) + " and " +
                                     std::to_string(range.most) + unit);
  return ValidationResult::ok();
}

}  // namespace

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

ValidationResult validate_key_delay(const json& value, IntegerRange range) {
  return within(value, "Delay", range, " milliseconds");
}

ValidationResult validate_settle_time(const json& value, IntegerRange range) {
  return within(value, "Settle time", range, " milliseconds");
}

ValidationResult validate_still_timeout(const json& value, IntegerRange range) {
  return within(value, "Still timeout", range, " milliseconds");
}

ValidationResult validate_line_count(const json& value, IntegerRange range) { return within(value, "Lines", range, ""); }

ValidationResult validate_sequence_number(const json& value, IntegerRange range) {
  return within(value, "Sequence number", range, "");
}

namespace {

// One verdict whatever is wrong: "Quality must be an integer between 1 and 100".
ValidationResult whole_between(const json& value, const char* what, IntegerRange range) {
  const auto n = to_integer(value);
  if (!n || *n < range.least || *n > range.most)
    return ValidationResult::invalid(std::string(what) + " must be an integer between " + std::to_string(range.least) +
                                     " and " + std::to_string(range.most));
  return ValidationResult::ok();
}

ValidationResult flag(const json& value, const char* what) {
  if (!value.is_boolean()) return ValidationResult::invalid(std::string(what) + " must be true or false");
  return ValidationResult::ok();
}

}  // namespace

ValidationResult validate_image_format(const json& value) {
  for (auto format : IMAGE_FORMATS)
    if (value.is_string() && value.get_ref<const std::string&>() == format) return ValidationResult::ok();
  return ValidationResult::invalid("Format must be png or jpeg");
}

ValidationResult validate_image_quality(const json& value, IntegerRange range) {
  return whole_between(value, "Quality", range);
}

ValidationResult validate_max_width(const json& value, IntegerRange range) {
  return whole_between(value, "Maximum width", range);
}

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
