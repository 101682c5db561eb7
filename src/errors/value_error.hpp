#pragma once
// Failures of values, shared by the records and the error text rule.
#include <stdexcept>
#include <string>

namespace kavro {

// A value of an acceptable kind with unacceptable content (a text that is not a number).
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A required member was missing; the text is the member's name between single quotes.
class LookupError : public std::runtime_error {
 public:
  explicit LookupError(const std::string& key) : std::runtime_error("'" + key + "'") {}
};

}  // namespace kavro
