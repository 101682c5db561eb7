#pragma once
// ASCII letter case: other bytes, UTF-8 sequences included, stay as they are.
#include <string>
#include <string_view>

namespace kavro {

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace kavro
