#pragma once
// What a recording shows of a tool call: "press_keys right, right, down" (the first argument's
// value, then the others by name).
#include <string>
#include <string_view>

#include "json.hpp"

namespace kavro {

std::string call_caption(std::string_view tool, const json& arguments);

}  // namespace kavro
