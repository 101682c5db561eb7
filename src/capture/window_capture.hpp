#pragma once
// Capturing the window of a process as the user sees it (window_capture_*.cpp): on Linux through
// the X protocol (libxcb, loaded when the first screenshot is taken), on Windows through
// user32/gdi32, on macOS through the window server's list and the system's screencapture.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "capture/image.hpp"
#include "workers/background.hpp"

namespace kavro {

class PictureWorkers;

// Why no picture could be taken, in words that say what to do.
class CaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A window's picture. Where the capture knows what changed since the picture before (whose pixels
// are `since`), `changed` says where: the areas it read again, or, when `exact`, just the areas
// that differ.
struct CapturedImage {
  CapturedImage() = default;
  CapturedImage(Image image) : image(std::move(image)) {}  // a whole new picture
  CapturedImage(Image image, const std::uint32_t* since, std::vector<PixelArea> changed, bool exact)
      : image(std::move(image)), since(since), changed(std::move(changed)), exact(exact) {}
  Image image;
  const std::uint32_t* since = nullptr;
  std::vector<PixelArea> changed;
  bool exact = false;
};

// How long a display or a window may take to give its picture before the caller is told that it
// did not answer.
inline constexpr std::chrono::milliseconds kCaptureAnswerBound{2000};

// The system's way of capturing a process's window, with what it keeps between captures (on
// Linux the connection to the display, which a redirected window needs; on Windows the threads
// of windows that did not answer). Made where serving starts, beside the picture workers it uses.
class WindowCapture {
 public:
  // `start`: where work that outlives a capture runs (on Linux, the display's rest once captures
  // stop): the server's background.
  WindowCapture(PictureWorkers& workers, StartBackground start);
  ~WindowCapture();
  WindowCapture(const WindowCapture&) = delete;
  WindowCapture& operator=(const WindowCapture&) = delete;

  // The largest visible top-level window of the process. Throws CaptureError.
  boost::asio::awaitable<CapturedImage> capture(long long pid);

  // What the system keeps (window_capture_*.cpp); shared with the captures under way.
  struct Kept;

 private:
  PictureWorkers& workers_;
  StartBackground start_;
  std::shared_ptr<Kept> kept_;
};

}  // namespace kavro
