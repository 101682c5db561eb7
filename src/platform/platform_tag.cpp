// The one place that asks the compiler which system this is.
#include "platform/platform.hpp"

namespace kavro {

const char* current_platform_tag() {
#if defined(_WIN32)
  return "win32";
#elif defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

}  // namespace kavro
