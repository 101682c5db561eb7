// The checks of numbers, flags, choices and application ids that several tools share; the REST
// vocabulary's are in vocabulary_checks.cpp, the paths' in path_checks.cpp.
#include "validation/validators.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "errors/errors.hpp"
#include "text/letter_case.hpp"
#include "text/value_text.hpp"
#include "validation/conversions.hpp"
#include "validation/vocabularies.hpp"

namespace kavro {

void require_valid(const ValidationResult& result, const char* fallback) {
  if (!result.valid) throw ValidationError(result.error.value_or(fallback));
}

// to_integer truncates, so 5000.9 passes as 5000, while 9.9 becomes 9 and is refused. The test and
// the message both read kPressDurations, so a changed range needs no edit here.
ValidationResult validate_duration(const json& value) {
  auto n = to_integer(value);
  if (!n) return ValidationResult::invalid("Duration must be an integer");
  if (*n < kPressDurations.least || *n > kPressDurations.most)
    return ValidationResult::invalid("Duration must be between " + std::to_string(kPressDurations.least) + " and " +
                                     std::to_string(kPressDurations.most) + " milliseconds");
  return ValidationResult::ok();
}

ValidationResult validate_timeout(const json& value) {
  auto n = to_integer(value);
  if (!n) return ValidationResult::invalid("Timeout must be an integer");
  if (*n <= 0) return ValidationResult::invalid("Timeout must be a positive number");
  if (*n > 60000) return ValidationResult::invalid("Timeout cannot exceed 60 seconds");
  return ValidationResult::ok();
}

// Unlike a timeout, 0 is allowed here, and truncation toward zero lets -0.5 through as 0.
ValidationResult validate_wait_time(const json& value) {
  auto n = to_integer(value);
  if (!n) return ValidationResult::invalid("Wait time must be an integer");
  if (*n < 0) return ValidationResult::invalid("Wait time cannot be negative");
  if (*n > 60000) return ValidationResult::invalid("Wait time cannot exceed 60 seconds");
  return ValidationResult::ok();
}

// The caller must set a noun, since a std::string is built from it and its default is null, and
// the unit must bring its own leading space. With the range 0 to 10000, the noun "Delay" and "
// milliseconds", 10001 gives "Delay must be between 0 and 10000 milliseconds".
ValidationResult validate_within(const json& value, IntegerRange range, const RangeWords& words) {
  // A whole number as JSON writes one (25, or 25.0): no text, no truth value, no fraction.
  const bool whole = value.is_number_integer() || (value.is_number_float() && std::isfinite(value.get<double>()) &&
                                                   std::trunc(value.get<double>()) == value.get<double>());
  // n stays empty for "25", true or 25.5, which to_integer by itself would accept. Infinity needs
  // the isfinite test above, because trunc leaves it unchanged. Below, an empty n is dealt with
  // before *n is read.
  std::optional<long long> n;
  if (whole) n = to_integer(value);
  const std::string bounds = "between " + std::to_string(range.least) + " and " + std::to_string(range.most);
  if (words.one_text) {
    if (!n || *n < range.least || *n > range.most)
      return ValidationResult::invalid(std::string(words.noun) + " must be an integer " + bounds);
    return ValidationResult::ok();
  }
  if (!n) return ValidationResult::invalid(std::string(words.noun) + " must be an integer");
  if (*n < range.least || *n > range.most)
    return ValidationResult::invalid(std::string(words.noun) + " must be " + bounds + words.unit);
  return ValidationResult::ok();
}

// JSON equality decides, so 1 matches 1.0 but not "1".
ValidationResult validate_choice(const json& value, const json& choices, const char* noun) {
  for (const json& choice : choices)
    if (value == choice) return ValidationResult::ok();
  std::string names;
  // The separator depends on the position. For three choices, index 0 gets none, index 1 gets ", "
  // and index 2, the last, gets " or ", which makes "a, b or c".
  for (std::size_t i = 0; i < choices.size(); ++i)
    names += (i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ") + value_to_text(choices[i]);
  return ValidationResult::invalid(std::string(noun) + " must be " + names);
}

ValidationResult validate_force_flag(const json& value) {
  if (value.is_boolean()) return ValidationResult::ok();
  if (value.is_string()) {
    static constexpr std::array<std::string_view, 8> kWords = {"true", "1",     "yes", "on",
                                                               "false", "0", "no",  "off"};
    const std::string word = to_lower(value.get_ref<const std::string&>());
    if (std::find(kWords.begin(), kWords.end(), word) != kWords.end()) return ValidationResult::ok();
    return ValidationResult::invalid("Force flag must be 'true' or 'false'");
  }
  if (value.is_number_integer()) {
    if (value == 0 || value == 1) return ValidationResult::ok();
    return ValidationResult::invalid("Force flag must be 0 or 1");
  }
  return ValidationResult::invalid("Force flag must be a boolean, 'true'/'false', or 0/1");
}

ValidationResult validate_app_id(const json& value) {
  if (!value.is_string()) return ValidationResult::invalid("Application ID must be a string");
  std::string_view id = trim_space(value.get_ref<const std::string&>());
  if (id.empty()) return ValidationResult::invalid("Application ID cannot be empty");
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  auto alnum = [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); };
  // The size test comes first because front(), back() and the range between them need at least two
  // characters. With exactly two that range is empty, so "a1" matches and is then refused as too
  // short, while "a" fails here.
  bool pattern = id.size() >= 2 && alpha(id.front()) && alnum(id.back()) &&
                 std::all_of(id.begin() + 1, id.end() - 1, [&](char c) {
                   return alnum(c) || c == '.' || c == '_' || c == '-';
                 });
  if (!pattern)
    return ValidationResult::invalid(
        "Invalid application ID format. Should use reverse domain name format (e.g., "
        "com.example.app)");
  if (id.size() < 3) return ValidationResult::invalid("Application ID too short. Minimum 3 characters");
  if (id.size() > 100)
    return ValidationResult::invalid("Application ID too long. Maximum 100 characters");
  // The pattern lets dots stand side by side inside the id, so "com..app" gets this far.
  if (id.find("..") != std::string_view::npos)
    return ValidationResult::invalid("Application ID cannot contain consecutive dots");
  return ValidationResult::ok();
}

}  // namespace kavro
