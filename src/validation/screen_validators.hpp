#pragma once
// Validators of the screen tools' arguments (key sequences, picture formats, paths, flags); like
// every validator they take any JSON value and never throw. (A whole number within a range needs
// no validator of its own: its field states the range and the words, validate_within checks.)
#include <cstddef>

#include "json.hpp"
#include "validation/validators.hpp"

namespace kavro {

// The most keys one press_keys call may press.
inline constexpr std::size_t kMaxKeySequence = 50;

ValidationResult validate_key_sequence(const json& value);
ValidationResult validate_save_to(const json& value);
ValidationResult validate_still_wait(const json& value);
ValidationResult validate_screenshot_flag(const json& value);
ValidationResult validate_read_flag(const json& value);
ValidationResult validate_captions_flag(const json& value);
// A picture's fingerprint as answers give it (sixteen hexadecimal digits), or nothing.
ValidationResult validate_fingerprint(const json& value);
// A region of a picture, {"x", "y", "width", "height"} in whole pixels, or nothing.
ValidationResult validate_region(const json& value);
// A text to find on the screen (1 to 200 characters), or nothing.
ValidationResult validate_find_text(const json& value);

}  // namespace kavro
