#pragma once
// A private X display for the tests that look at windows: an Xvfb of its own on a display number
// nobody uses, large enough for a 3840-wide screen with the remote beside it.
#include <memory>
#include <string>

#include "child_process.hpp"

namespace kavro::test {

class XDisplay {
 public:
  XDisplay();   // fails the test when Xvfb cannot be started
  ~XDisplay();
  const std::string& name() const { return name_; }  // ":N"
  bool ready() const { return process_ != nullptr; }

 private:
  std::string name_;
  std::unique_ptr<ChildProcess> process_;
};

}  // namespace kavro::test
