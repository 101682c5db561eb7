/*
 * Grows the output once to its final length, then writes the digits straight into the new tail,
 * four characters for three bytes.
 */
#include "text/base64.hpp"

namespace kavro {

void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t at = out.size();
  out.resize(at + base64_size(bytes.size()));
  char* to = out.data() + at;
  const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  // Takes whole groups only and leaves zero to two bytes for the padded tail.
  for (; i + 2 < bytes.size(); i += 3, to += 4) {
    const unsigned n = (from[i] << 16) | (from[i + 1] << 8) | from[i + 2];
    to[0] = kDigits[n >> 18];
    to[1] = kDigits[(n >> 12) & 63];
    to[2] = kDigits[(n >> 6) & 63];
    to[3] = kDigits[n & 63];
  }
  // One leftover byte gives two digits and "==", two give three digits and "="; "M" (0x4D) becomes
  // "TQ==".
  if (i < bytes.size()) {
    unsigned n = from[i] << 16;
    if (i + 1 < bytes.size()) n |= from[i + 1] << 8;
    to[0] = kDigits[n >> 18];
    to[1] = kDigits[(n >> 12) & 63];
    to[2] = i + 1 < bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    to[3] = '=';
  }
}

std::string base64(std::string_view bytes) {
  std::string out;
  append_base64(out, bytes);
  return out;
}

}  // namespace kavro
