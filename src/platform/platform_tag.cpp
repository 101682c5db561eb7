// The one place that asks the compiler which system this is.
#include "platform/platform.hpp"

namespace kavro {

Platform current_platform() {
#if defined(_WIN32)
  return Platform::Windows;
#elif defined(__APPLE__)
  return Platform::MacOS;
#else
  return Platform::Linux;
#endif
}

const char* platform_tag_text(Platform platform) {
  switch (platform) {
    case Platform::Windows:
      return "win32";
    case Platform::Linux:
      return "linux";
    case Platform::MacOS:
      break;
  }
  return "darwin";
}

}  // namespace kavro
