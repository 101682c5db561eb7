#pragma once
// A display for the tests that look at windows. On Linux an Xvfb of its own on a display number
// nobody uses, large enough for a 3840-wide screen with the remote beside it; elsewhere the
// system's (under wine: the DISPLAY that scripts/test-windows.sh set).
#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace kavro::test {

// Whether the tests start a display of their own on this system.
bool own_display_needed();

class XDisplay {
 public:
  // Linux: fails the test when Xvfb cannot be started; `more` are further options of Xvfb's.
  explicit XDisplay(const std::vector<std::string>& more = {});
  ~XDisplay();
  const std::string& name() const { return name_; }  // ":N"; empty where the system has its own
  bool ready() const { return process_ != nullptr || !own_display_needed(); }
  // The display's own process (its Xvfb), or nothing where the system has its own.
  support::ChildProcess* process() const { return process_.get(); }

 private:
  std::string name_;
  std::unique_ptr<support::ChildProcess> process_;
};

}  // namespace kavro::test
