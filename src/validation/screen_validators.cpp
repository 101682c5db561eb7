/*
 * Checks the arguments of the screen tools one value at a time and answers each with a
 * ValidationResult. No state is kept between calls, so the checks may run in any order. A key
 * sequence is judged by handing its elements to validate_remote_key, and the true-or-false
 * arguments share one helper. Where an argument may be left out, null passes at once. The JSON
 * type is tested before a value is read as that type, because get_ref throws on a mismatch.
 */
#include "validation/screen_validators.hpp"

#include <string>

#include "validation/conversions.hpp"

namespace kavro {

ValidationResult validate_key_sequence(const json& value) {
  if (!value.is_array() || value.empty() || value.size() > kMaxKeySequence)
    return ValidationResult::invalid("Keys must be a list of 1 to " + std::to_string(kMaxKeySequence) +
                                     " remote keys");
  for (std::size_t i = 0; i < value.size(); ++i) {
    // The first bad key ends the check, and its position is counted from 1: ["up", "jump"] gives
    // "Key 2: Invalid remote key: jump" and the list of supported keys.
    ValidationResult key = validate_remote_key(value[i]);
    if (!key.valid) return ValidationResult::invalid("Key " + std::to_string(i + 1) + ": " + key.error.value_or(""));
  }
  return ValidationResult::ok();
}

namespace {

// Only JSON true and false pass; 1 or "true" is refused, unlike in validate_force_flag.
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

ValidationResult validate_read_flag(const json& value) { return flag(value, "read"); }

ValidationResult validate_captions_flag(const json& value) { return flag(value, "captions"); }

ValidationResult validate_fingerprint(const json& value) {
  if (value.is_null()) return ValidationResult::ok();
  const bool hexadecimal = value.is_string() && value.get_ref<const std::string&>().size() == 16 &&
                           value.get_ref<const std::string&>().find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  if (!hexadecimal) return ValidationResult::invalid("since must be a fingerprint from an earlier answer (16 hexadecimal digits)");
  return ValidationResult::ok();
}

}  // namespace kavro

namespace kavro {

ValidationResult validate_region(const json& value) {
  if (value.is_null()) return ValidationResult::ok();
  const char* const kInvalid = "region must be {\"x\", \"y\", \"width\", \"height\"}: whole numbers, width and height above 0";
  if (!value.is_object() || value.size() != 4) return ValidationResult::invalid(kInvalid);
  for (const char* member : {"x", "y", "width", "height"}) {
    const auto it = value.find(member);
    // All four names must be found among exactly four members, so an unknown member cannot get
    // through. 10.0 is refused because it is held as a real number; an unsigned value too large
    // for long long turns negative in the conversion and fails as well.
    if (it == value.end() || !it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 100000)
      return ValidationResult::invalid(kInvalid);
  }
  // These lookups rely on the loop above, since operator[] on a const object requires the key to
  // be present. x and y may be 0.
  if (value["width"].get<long long>() == 0 || value["height"].get<long long>() == 0) return ValidationResult::invalid(kInvalid);
  return ValidationResult::ok();
}

ValidationResult validate_find_text(const json& value) {
  if (value.is_null()) return ValidationResult::ok();
  if (!value.is_string() || value.get_ref<const std::string&>().empty() || value.get_ref<const std::string&>().size() > 200)
    return ValidationResult::invalid("find must be a text of 1 to 200 characters");
  return ValidationResult::ok();
}

}  // namespace kavro
