/*
 * One strict decoder serves three callers that differ in how they treat a bad sequence: substitute
 * a code point, report the offset, or copy the text with replacements. The decoder moves i only on
 * success, so after a failure the caller must step on itself.
 */
#include "text/utf8.hpp"

namespace kavro {

namespace {
// Above the last code point, 0x10FFFF, so no decoded value can equal it.
constexpr unsigned kInvalid = 0xFFFFFFFFu;

unsigned decode_strict(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would pass U+10FFFF; these
  // and stray continuation bytes get length 0.
  int len = b0 >= 0xF0 && b0 <= 0xF4 ? 4 : b0 >= 0xE0 && b0 <= 0xEF ? 3 : b0 >= 0xC2 && b0 <= 0xDF ? 2 : 0;
  if (len == 0 || i + static_cast<std::size_t>(len) > s.size()) return kInvalid;
  unsigned cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values out of range: E0 80 80 has valid continuation
  // bytes but decodes to 0.
  if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
      (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
    return kInvalid;
  i += static_cast<std::size_t>(len);
  return cp;
}
}  // namespace

unsigned decode_utf8(std::string_view text, std::size_t& i) {
  unsigned cp = decode_strict(text, i);
  if (cp == kInvalid) {
    ++i;
    return 0xFFFD;
  }
  return cp;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    // ASCII runs are the common case.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t at = i;
    if (decode_strict(text, i) == kInvalid) return at;
  }
  return std::nullopt;
}

std::string replace_invalid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (decode_strict(text, i) == kInvalid) {
      out += "\xEF\xBF\xBD";
      // Resumes one byte on, so E2 82 followed by "A" gives two replacements and then keeps the
      // "A".
      i = at + 1;
    } else {
      out.append(text.substr(at, i - at));
    }
  }
  return out;
}

}  // namespace kavro
