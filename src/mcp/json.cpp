#include "mcp/json.hpp"

#include <cstdint>
#include <cstring>

namespace kavro::mcp {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Whether a byte of the eight is zero (exact: no false answers either way).
constexpr std::uint64_t zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; }

// Whether the string goes into JSON as it stands: printable ASCII without a quote or a backslash
// (anything else, control characters and UTF-8 to check among them, is left to the library).
bool plain(const std::string& text) {
  const char* at = text.data();
  const char* end = at + text.size();
  for (; end - at >= 8; at += 8) {
    std::uint64_t v;
    std::memcpy(&v, at, 8);
    // A byte of 0x80 or more, one below 0x20 (exact while no byte has its high bit set), '"', '\\'.
    const std::uint64_t special = v | ((v - kOnes * 0x20) & ~v) | zero_byte(v ^ (kOnes * '"')) |
                                  zero_byte(v ^ (kOnes * '\\'));
    if (special & kHighBits) return false;
  }
  for (; at < end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

void put_string(std::string& out, const std::string& text) {
  if (plain(text)) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
  }
}

void put(std::string& out, const json& value) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        put_string(out, key);
        out += ':';
        put(out, member);
      }
      out += '}';
      return;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const json& element : value) {
        if (!first) out += ',';
        first = false;
        put(out, element);
      }
      out += ']';
      return;
    }
    case json::value_t::string:
      put_string(out, value.get_ref<const std::string&>());
      return;
    default:  // numbers, booleans, null: the library's own words
      out += value.dump(-1, ' ', false, json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string compact_json(const json& value) {
  std::string out;
  put(out, value);
  return out;
}

}  // namespace kavro::mcp
