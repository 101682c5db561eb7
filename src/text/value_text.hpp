#pragma once
// How values are written into response texts and messages.
#include <string>

#include "json.hpp"

namespace kavro {

// Shortest decimal form that reads back as the same double; whole values keep ".0"
// (2.0 -> "2.0", 0.3 -> "0.3", 1e16 -> "1e+16", 1e-05 -> "1e-05").
std::string format_real(double value);

// A text as it is, an integer in digits, a real by format_real, booleans and null
// as JSON writes them, lists and maps as compact JSON.
std::string value_to_text(const json& value);

}  // namespace kavro
