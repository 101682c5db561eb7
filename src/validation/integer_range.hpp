#pragma once

namespace kavro {

// The bounds of a whole-number argument, both included: a tool's schema shows them and its check
// is given them, so that they are written once.
struct IntegerRange {
  long long least;
  long long most;
};

// How the refusal of a whole number outside its range names it: "Delay must be an integer" and
// "Delay must be between 0 and 10000 milliseconds"; or, with one text for both, "Quality must be
// an integer between 1 and 100".
struct RangeWords {
  const char* noun = nullptr;
  const char* unit = "";  // after the bounds (" milliseconds")
  bool one_text = false;
};

}  // namespace kavro
