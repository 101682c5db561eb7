#pragma once
// Validators of the screen tools' arguments (key sequences, waits, line counts, images); like
// every validator they take any JSON value and never throw.
#include <array>
#include <string_view>

#include "json.hpp"
#include "validation/validators.hpp"

namespace kavro {

// The most keys one press_keys call may press.
inline constexpr std::size_t kMaxKeySequence = 50;

ValidationResult validate_key_sequence(const json& value);
ValidationResult validate_image_format(const json& value);
ValidationResult validate_save_to(const json& value);
ValidationResult validate_still_wait(const json& value);
ValidationResult validate_screenshot_flag(const json& value);

// Whole numbers within the range their tool's field states; each failure names its argument.
ValidationResult validate_key_delay(const json& value, IntegerRange range);
ValidationResult validate_settle_time(const json& value, IntegerRange range);
ValidationResult validate_still_timeout(const json& value, IntegerRange range);
ValidationResult validate_line_count(const json& value, IntegerRange range);
ValidationResult validate_image_quality(const json& value, IntegerRange range);
ValidationResult validate_max_width(const json& value, IntegerRange range);
ValidationResult validate_sequence_number(const json& value, IntegerRange range);

// The image formats a screenshot may take, as clients name them.
inline constexpr std::array<std::string_view, 2> IMAGE_FORMATS = {"png", "jpeg"};

}  // namespace kavro
