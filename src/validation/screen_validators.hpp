#pragma once
// Validators of the screen tools' arguments (key sequences, waits, line counts, images); like
// every validator they take any JSON value and never throw.
#include "json.hpp"
#include "validation/validators.hpp"

namespace kavro {

// The most keys one press_keys call may press.
inline constexpr std::size_t kMaxKeySequence = 50;

ValidationResult validate_key_sequence(const json& value);
ValidationResult validate_key_delay(const json& value);
ValidationResult validate_settle_time(const json& value);
ValidationResult validate_line_count(const json& value);

}  // namespace kavro
