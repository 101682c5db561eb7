/*
 * Copies text byte by byte, replacing control characters with visible escapes.
 */
#include "text/escaped_controls.hpp"

namespace kavro {

void append_escaped_controls(std::string_view text, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : text) {
    // Unsigned, because bytes from 0x80 up would compare as negative where char is signed.
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte != 0x7F) || c == '\t') {
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
}

}  // namespace kavro
