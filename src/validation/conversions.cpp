/*
 * Reads loosely typed JSON as integers or reals, and trims or tests text. Both converters switch
 * on the JSON type, pass strings through trim_space, and return nullopt for what they cannot read.
 * Oversized unsigned, real and string inputs to to_integer saturate instead of failing. The two
 * white-space helpers share one table of characters, so both ends of a text are trimmed by the
 * same rules.
 */
#include "validation/conversions.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

namespace kavro {

namespace {

// Half the maximum, so two saturated values can be added, or one negated, without overflow.
constexpr long long kSaturate = std::numeric_limits<long long>::max() / 2;

// Length of a white-space character at text[i] (0 when none): ASCII space and control
// separators, and the UTF-8 forms of U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000.
std::size_t space_at(std::string_view t, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(t[k]); };
  unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c == 0xC2 && i + 1 < t.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  // The three-byte forms are read only once this check shows that both following bytes exist.
  if (i + 2 < t.size()) {
    unsigned c1 = b(i + 1), c2 = b(i + 2);
    if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;
    if (c == 0xE2 && c1 == 0x80 && (c2 <= 0x8A || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) return 3;
    if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;
    if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;
  }
  return 0;
}

// Length of a white-space character that ends at text[end-1] (0 when none).
std::size_t space_before(std::string_view t, std::size_t end) {
  // Steps back one to three bytes and accepts only a character that ends exactly at end. For
  // U+3000 (E3 80 80), lengths 1 and 2 start on a continuation byte and fail; length 3 matches.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (space_at(t, end - len) == len) return len;
  return 0;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// The result is a view into text and must not outlive its bytes; text of nothing but white space
// gives an empty view.
std::string_view trim_space(std::string_view text) {
  std::size_t start = 0, end = text.size();
  while (start < end) {
    std::size_t n = space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  while (end > start) {
    std::size_t n = space_before(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(start, end - start);
}

// Tab and line breaks count as control characters; the cast keeps bytes from 0x80 up from
// comparing as negative.
bool has_control_character(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  return false;
}

bool is_blank(std::string_view text) { return trim_space(text).empty(); }

std::optional<long long> to_integer(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
      return value.get<long long>();
    case json::value_t::number_unsigned: {
      auto u = value.get<unsigned long long>();
      // Compared as unsigned, before the cast could change the value.
      return u > static_cast<unsigned long long>(kSaturate) ? kSaturate : static_cast<long long>(u);
    }
    case json::value_t::number_float: {
      // Rounds toward zero, so -2.7 becomes -2. NaN has no integer, while the infinities meet the
      // limits below.
      double t = std::trunc(value.get<double>());
      if (std::isnan(t)) return std::nullopt;
      // Both limits come before the cast, because converting a double that long long cannot hold
      // is undefined.
      if (t > static_cast<double>(kSaturate)) return kSaturate;
      if (t < -static_cast<double>(kSaturate)) return -kSaturate;
      return static_cast<long long>(t);
    }
    case json::value_t::boolean:
      return value.get<bool>() ? 1 : 0;
    case json::value_t::string: {
      std::string_view t = trim_space(value.get_ref<const std::string&>());
      bool negative = false;
      if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
      }
      // A sign alone, or blank text, is no number.
      if (t.empty()) return std::nullopt;
      long long n = 0;
      for (char c : t) {
        if (!is_digit(c)) return std::nullopt;
        const int digit = c - '0';
        // Tests before multiplying, so the product cannot overflow. Once at kSaturate, n stays
        // there for further digits, but a later non-digit still rejects the text.
        n = n > (kSaturate - digit) / 10 ? kSaturate : n * 10 + digit;
      }
      return negative ? -n : n;
    }
    default:
      return std::nullopt;
  }
}

std::optional<double> to_real(const json& value) {
  switch (value.type()) {
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.get<double>();
    case json::value_t::boolean:
      return value.get<bool>() ? 1.0 : 0.0;
    case json::value_t::string: {
      // An owned copy, because strtod needs a terminated string and a view does not promise one.
      std::string t(trim_space(value.get_ref<const std::string&>()));
      // [+-] digits [. digits] | [+-] . digits, then an optional exponent.
      std::size_t i = 0;
      if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
      std::size_t int_digits = 0, frac_digits = 0;
      while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
      if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
      }
      // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
      if (int_digits + frac_digits == 0) return std::nullopt;
      if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
      }
      // Anything left over rejects the text, including forms strtod itself would take, such as
      // "0x10".
      if (i != t.size()) return std::nullopt;
      return std::strtod(t.c_str(), nullptr);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace kavro
