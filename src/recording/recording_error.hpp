#pragma once
// A recording that cannot start or go on: its text says why, in the words a tool answers with.
#include <stdexcept>

namespace kavro {

class RecordingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kavro
