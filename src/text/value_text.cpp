/*
 * Turns values into plain text. value_to_text chooses by type: strings come back without quotes,
 * floats go to format_real, and the rest to compact_json. format_real splits the scientific form
 * into sign, digits and exponent, then places the decimal point itself.
 */
#include "text/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kavro {

std::string format_real(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits in scientific form, then laid out the way people
  // read reals: fixed notation for exponents -4..15, scientific beyond.
  char buf[64];
  // With no precision given, to_chars picks the fewest digits that still read back exactly.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  // 150 arrives as "1.5e+02": the digits become "15" and the exponent 2.
  auto epos = sci.find('e');
  std::string mantissa = sci.substr(0, epos);
  int exponent = std::atoi(sci.c_str() + epos + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out;
  if (exponent >= -4 && exponent < 16) {
    if (exponent >= 0) {
      auto int_len = static_cast<std::size_t>(exponent) + 1;
      // Pads up to the decimal point: "15" with exponent 2 needs three integer digits, giving
      // "150.0".
      if (digits.size() <= int_len) {
        out = digits + std::string(int_len - digits.size(), '0') + ".0";
      } else {
        out = digits.substr(0, int_len) + "." + digits.substr(int_len);
      }
    } else {
      // 0.0025 has digits "25" and exponent -3, so two zeros follow the point.
      out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
  } else {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    int mag = exponent < 0 ? -exponent : exponent;
    // The exponent has at least two digits; three are printed in full.
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', mag);
    out += ebuf;
  }
  return sign + out;
}

std::string value_to_text(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return value.get_ref<const std::string&>();
    case json::value_t::number_float:
      return format_real(value.get<double>());
    default:
      return compact_json(value);
  }
}

}  // namespace kavro
