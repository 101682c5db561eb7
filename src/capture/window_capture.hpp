#pragma once
// Capturing the window of a process as the user sees it (window_capture_*.cpp): on Linux through
// the X protocol (libxcb, loaded when the first screenshot is taken), on Windows through
// user32/gdi32, on macOS through the window server's list and the system's screencapture.
#include <boost/asio/awaitable.hpp>
#include <stdexcept>

#include "capture/image.hpp"

namespace kavro {

// Why no picture could be taken, in words that say what to do.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The largest visible top-level window of the process. Throws CaptureError.
boost::asio::awaitable<Image> capture_process_window(long long pid);

}  // namespace kavro
