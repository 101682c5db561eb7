#include <cstdlib>

#include "support/x_display.hpp"

namespace kavro::test {

bool own_display_needed() { return false; }

// Windows draws on its own desktop; under wine, on the display scripts/test-windows.sh set.
XDisplay::XDisplay(const std::vector<std::string>&) {
  if (const char* display = std::getenv("DISPLAY")) name_ = display;
}
XDisplay::~XDisplay() = default;

}  // namespace kavro::test
