/*
 * Reports that no window can be shown, with a reason.
 */
#include "stub_window.hpp"

namespace kavro::stub {

bool open_window(std::shared_ptr<StubState>, std::string& why_not) {
  why_not = "the stub shows a window on Linux only";
  return false;
}

}  // namespace kavro::stub
