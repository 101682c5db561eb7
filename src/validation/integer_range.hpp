#pragma once

namespace kavro {

// The bounds of a whole-number argument, both included: a tool's schema shows them and its check
// is given them, so that they are written once.
struct IntegerRange {
  long long least;
  long long most;
};

}  // namespace kavro
