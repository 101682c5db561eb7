// Linux: the process's windows found and captured through the X protocol (capture/x11/). libxcb is
// loaded when the first screenshot is taken, so the server runs without it and without a display.
// The X work runs on the picture workers, each step within a bound (a display that is stopped
// does not answer at all); the wait for a repaint runs on the event loop. What the display is
// asked for is what changed: a window that drew nothing gives its last picture back, one that
// drew a little has those areas read again.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "capture/display_link.hpp"
#include "capture/picture_workers.hpp"
#include "capture/window_capture.hpp"
#include "capture/window_finding.hpp"
#include "capture/x11/window_source.hpp"

namespace kavro {

namespace {

using x11::Clock;

// How long after the last capture the display stops reporting the desktop's changes to the
// server (what a search found is not used again by then anyway).
constexpr auto kRestAfter = std::chrono::seconds(2);

// The window's picture: what it drew since its last capture read again, or all of it.
CapturedImage capture_found(const Found& found, long long pid) {
  KeptDisplay& display = *found.display;
  x11::Connection& connection = display.connection;
  DisplayUse use(connection);
  display.watch.take_events();
  x11::WindowWatch::Watched& watched = display.watch.watch(found.window, pid);
  const x11::Candidate& window = found.window;
  std::optional<std::vector<x11::Area>> areas = display.watch.take_drawn(watched, window);
  if (areas && areas->empty()) return watched.last;  // it drew nothing since
  // What it draws from now on is reported anew (before its pixels are read, so nothing is missed).
  if (connection.damage) connection.damage->subtract(connection.c(), watched.damage, XCB_NONE, XCB_NONE);
  const x11::WindowSource source(connection, window, display.watch.redirected_at(window.top).has_value());
  // A picture that could not be read is read whole next time.
  watched.whole = true;
  const Image before = watched.last;
  if (!areas) {
    // Read whole, and compared with the picture before while the display writes the rest.
    std::vector<x11::Area> differ;
    const bool comparable = before.width() == window.width && before.height() == window.height;
    watched.last = display.reader.read(source.drawable, source.left, source.top, window.width, window.height,
                                       comparable ? &before : nullptr, &differ);
    watched.whole = !connection.damage;
    if (!comparable) return CapturedImage(watched.last);
    return CapturedImage(watched.last, before.pixels(), std::move(differ), true);
  }
  watched.last = display.reader.patched(watched.last, source.drawable, source.left, source.top, *areas);
  watched.whole = !connection.damage;
  return CapturedImage(watched.last, before.pixels(), std::move(*areas), false);
}

// (Arguments are named before they are awaited: g++ 12 mishandles temporaries that live across
// a co_await.)
boost::asio::awaitable<CapturedImage> capture_now(std::shared_ptr<WindowCapture::Kept> kept, PictureWorkers& workers,
                                                  long long pid) {
  try {
    if (const auto stalled = kept->stalled()) throw CaptureError(*stalled);
    // Found and captured in one turn on a worker, unless the window was redirected a moment ago:
    // then the wait for its repaint is on the loop.
    struct FoundOrCaptured {
      Found found;
      std::optional<CapturedImage> captured;
    };
    const auto find = [kept, pid] {
      FoundOrCaptured out{find_window(*kept, pid), std::nullopt};
      if (!out.found.complete_after || *out.found.complete_after <= Clock::now()) out.captured = capture_found(out.found, pid);
      return out;
    };
    FoundOrCaptured first = co_await workers.on_worker(find, kCaptureAnswerBound);
    if (first.captured) co_return std::move(*first.captured);
    const Found found = std::move(first.found);
    if (found.complete_after && *found.complete_after > Clock::now()) {
      boost::asio::steady_timer repaint(co_await boost::asio::this_coro::executor, *found.complete_after);
      co_await repaint.async_wait(boost::asio::use_awaitable);
    }
    if (const auto stalled = kept->stalled()) throw CaptureError(*stalled);
    const auto capture = [found, pid] { return capture_found(found, pid); };
    co_return co_await workers.on_worker(capture, kCaptureAnswerBound);
  } catch (const WorkTimedOut&) {
  }
  const char* display = std::getenv("DISPLAY");
  throw CaptureError(not_answering(display ? display : ""));
}

// Rests kRestAfter after the last capture; ends without a word when the server's background is
// cancelled first.
boost::asio::awaitable<void> rest_when_quiet(std::shared_ptr<WindowCapture::Kept> kept, PictureWorkers& workers) {
  if (!kept->quiet) kept->quiet.emplace(co_await boost::asio::this_coro::executor);
  try {
    while (Clock::now() < kept->last_capture + kRestAfter) {
      kept->quiet->expires_at(kept->last_capture + kRestAfter);
      co_await kept->quiet->async_wait(boost::asio::use_awaitable);
    }
  } catch (const boost::system::system_error&) {  // cancelled: the server ends
    co_return;
  }
  kept->resting = false;
  const auto rest = [kept] { kept->rest(); };
  try {
    co_await workers.run(rest, kCaptureAnswerBound);
  } catch (const std::exception&) {
    // A display that does not answer, or workers that stop: the next capture finds out.
  }
}

}  // namespace

WindowCapture::WindowCapture(PictureWorkers& workers, StartBackground start)
    : workers_(workers), start_(std::move(start)), kept_(std::make_shared<Kept>()) {}

WindowCapture::~WindowCapture() = default;

boost::asio::awaitable<CapturedImage> WindowCapture::capture(long long pid) {
  const std::shared_ptr<Kept> kept = kept_;
  std::optional<CapturedImage> image;
  std::exception_ptr failure;
  try {
    image = co_await capture_now(kept, workers_, pid);
  } catch (...) {
    failure = std::current_exception();
  }
  kept->last_capture = Clock::now();
  if (!kept->resting) {
    kept->resting = true;
    start_(rest_when_quiet(kept, workers_));
  }
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*image);
}

}  // namespace kavro
