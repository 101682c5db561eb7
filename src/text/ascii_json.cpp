/*
 * Walks a JSON value recursively and appends its text to the caller's string, so nested containers
 * share one buffer. Object keys and string values pass through the same string encoder, which
 * decodes UTF-8 and emits ASCII escapes. Floats go through format_real, and the remaining scalars
 * through the library's own dump().
 */
#include "text/ascii_json.hpp"

#include "text/utf8.hpp"
#include "text/value_text.hpp"

namespace kavro {

namespace {

const char kHex[] = "0123456789abcdef";

// Writes exactly four hex digits, so cp must fit in 16 bits; larger code points have to be split
// before the call.
void append_u16(std::string& out, unsigned cp) {
  out += "\\u";
  out += kHex[(cp >> 12) & 0xF];
  out += kHex[(cp >> 8) & 0xF];
  out += kHex[(cp >> 4) & 0xF];
  out += kHex[cp & 0xF];
}

}  // namespace

void encode_ascii_json_string(std::string_view s, std::string& out) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (c < 0x20 || c == 0x7F) {
            if (c == 0x7F) out += static_cast<char>(c);
            else append_u16(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      continue;
    }
    // decode_utf8 advances i itself, by one byte even on invalid input, so the loop always ends.
    unsigned cp = decode_utf8(s, i);
    if (cp >= 0x10000) {
      // Builds a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose top bits give d83d and
      // whose low ten bits give de00.
      cp -= 0x10000;
      append_u16(out, 0xD800 + (cp >> 10));
      append_u16(out, 0xDC00 + (cp & 0x3FF));
    } else {
      append_u16(out, cp);
    }
  }
  out += '"';
}

void encode_ascii_json(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        encode_ascii_json_string(it.key(), out);
        out += ": ";
        encode_ascii_json(it.value(), out);
      }
      out += '}';
      break;
    }
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        encode_ascii_json(item, out);
      }
      out += ']';
      break;
    }
    case json::value_t::string:
      encode_ascii_json_string(value.get_ref<const std::string&>(), out);
      break;
    case json::value_t::number_float:
      out += format_real(value.get<double>());
      break;
    // JSON has no form for raw bytes.
    case json::value_t::binary:
      out += "null";
      break;
    default:
      // Null, booleans and integers land here; their dump() is already ASCII.
      out += value.dump();
  }
}

}  // namespace kavro
