#pragma once
// The lenient integer and real readings the validators test arguments with.
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace kavro {

// White space at both ends removed (ASCII and the Unicode space characters).
std::string_view trim_space(std::string_view text);
bool is_blank(std::string_view text);
// Whether the text holds a byte below 0x20 (tab included) or DEL.
bool has_control_character(std::string_view text);

// Integers as they are, reals truncated toward zero, booleans as 1/0, texts that are an
// optionally signed run of digits. Saturates far outside any range a caller tests.
std::optional<long long> to_integer(const json& value);

// Numbers, booleans as 1.0/0.0, texts holding a decimal number with optional exponent.
std::optional<double> to_real(const json& value);

}  // namespace kavro
