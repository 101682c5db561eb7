// Systems whose window capture this build does not have yet (macOS's path).
#include "capture/window_capture.hpp"

namespace kavro {

Image capture_process_window(long long) {
  throw CaptureError("Screenshots are not available on this system in this version of the server.");
}

}  // namespace kavro
