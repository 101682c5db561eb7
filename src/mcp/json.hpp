#pragma once
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::mcp {

using json = nlohmann::ordered_json;

// Compact JSON on one line, never throwing: invalid UTF-8 in strings becomes U+FFFD. The same text
// as the library's own compact dump, written faster where answers are large: a string with nothing
// to escape (a picture's base64, most texts) is copied whole instead of byte by byte.
std::string compact_json(const json& value);

// Values nested deeper than this make copying and writing them recurse without bound; no
// message or answer that means anything comes near it.
inline constexpr std::size_t kMaxJsonNesting = 512;

// Whether the brackets of a JSON text nest no deeper than the limit (strings are skipped).
inline bool json_nesting_within(std::string_view text, std::size_t limit = kMaxJsonNesting) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace kavro::mcp
