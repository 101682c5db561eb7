// Windows: window capture is not in this build yet.
#include "capture/window_capture.hpp"

namespace kavro {

Image capture_process_window(long long) {
  throw CaptureError("Screenshots are not available on Windows in this version of the server.");
}

}  // namespace kavro
