#pragma once
// JSON as the log file writes it: pure ASCII, whatever bytes the values hold.
#include <string>
#include <string_view>

#include "json.hpp"

namespace kavro {

// JSON with ", " / ": " separators and every non-ASCII character escaped (invalid UTF-8 as
// U+FFFD); reals in the shortest form that reads back the same.
void encode_ascii_json(const json& value, std::string& out);
// One text as such a JSON string, quotes included.
void encode_ascii_json_string(std::string_view text, std::string& out);

}  // namespace kavro
