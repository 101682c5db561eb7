#pragma once
// The simulator's window as the screen tools and the live view see it. Captures of the same
// window that overlap are one capture, and so are encodings of the same picture at the same size:
// whoever asks while one is under way gets its result. The last capture is kept with its
// fingerprint, so that a caller learns that nothing changed without a new encoding. What can be
// kept from one picture to the next is: a capture that read only what changed (or found it by
// comparing) gets a new fingerprint without a checksum of the whole, and at each width the scaled
// picture (only its rows that changed are scaled again) and the encoders' rows are kept for the
// next frame.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "capture/image.hpp"
#include "workers/background.hpp"
#include "capture/image_formats.hpp"
#include "capture/window_capture.hpp"

namespace kavro {

// One capture of a window (an Image: pixels in memory), with a fingerprint that changes whenever
// a pixel does (equal fingerprints, equal pictures).
struct Frame {
  Image image;
  std::uint64_t fingerprint = 0;
  // Where it differs from the frame before (whose fingerprint is `since`; 0: not known, a whole
  // new picture): rows [first_row, last_row).
  std::uint64_t since = 0;
  int first_row = 0, last_row = 0;
};
using FramePtr = std::shared_ptr<const Frame>;

// A frame scaled to a width and encoded: what a client gets.
struct Picture {
  int width = 0;
  int height = 0;
  ImageFormat format = ImageFormat::Png;
  std::string bytes;
};
using PicturePtr = std::shared_ptr<const Picture>;

// The fingerprint as the text a client keeps and sends back (sixteen hexadecimal digits).
std::string fingerprint_text(std::uint64_t fingerprint);

class PictureWorkers;

class WindowFrames {
 public:
  using Capture = std::function<boost::asio::awaitable<CapturedImage>(long long pid)>;
  // `capture`: how a process's window is captured (the system's way, or a test's stand-in);
  // `workers`: where fingerprints, scaling and encoding are done; `start`: where the captures and
  // encodings that callers share run (the server's background; without it, on the loop unowned).
  WindowFrames(boost::asio::any_io_executor loop, PictureWorkers& workers, Capture capture, StartBackground start);
  WindowFrames(boost::asio::any_io_executor loop, PictureWorkers& workers, Capture capture);
  ~WindowFrames();
  WindowFrames(const WindowFrames&) = delete;
  WindowFrames& operator=(const WindowFrames&) = delete;

  // A capture of the process's window begun after this call or already under way when it came,
  // or one made no longer than `fresh_enough` ago (several live views share their captures).
  // Throws what the capture threw (CaptureError says what to do). Cancelling the caller ends
  // its wait; the capture goes on for whoever else waits for it, and ends with the last of them.
  boost::asio::awaitable<FramePtr> capture(long long pid,
                                           std::chrono::milliseconds fresh_enough = std::chrono::milliseconds(0));

  // The frame scaled to at most `max_width` (aspect kept, never enlarged) and encoded.
  boost::asio::awaitable<PicturePtr> picture(FramePtr frame, int max_width, ImageFormat format, int quality);

  // How many captures were made (not shared): what a test or a benchmark counts.
  std::uint64_t captures_made() const;
  // Where its picture work is done (for work on its frames).
  PictureWorkers& workers() const;

 private:
  // Shared with the work under way, which may outlive this object at the end of the process.
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kavro
