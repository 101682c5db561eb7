// Linux: the process's windows found and captured through the X protocol (capture/x11/). libxcb is
// loaded when the first screenshot is taken, so the server runs without it and without a display.
// The X work runs on the picture workers, each step within a bound (a display that is stopped
// does not answer at all); the wait for a repaint runs on the event loop. What the display is
// asked for is what changed: a window that drew nothing gives its last picture back, one that
// drew a little has those areas read again.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/picture_workers.hpp"
#include "capture/window_capture.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/pixel_reader.hpp"
#include "capture/x11/window_search.hpp"
#include "capture/x11/window_watch.hpp"
#include "logging/logger.hpp"

namespace kavro {

namespace {

using x11::Clock;

long long now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// How long what a search for a process's windows found is used again while nothing on the desktop
// changed: not for long, since a window's owner is not watched (it may be named after the window
// is shown).
constexpr auto kSearchHolds = std::chrono::seconds(1);
// How long after the last capture the display stops reporting the desktop's changes to the
// server (what a search found is not used again by then anyway).
constexpr auto kRestAfter = std::chrono::seconds(2);

// The connection to the display and what goes with it: the windows it watches and how it reads
// their pixels, and the last search for a process's windows. A window stays redirected only while
// the connection that redirected it is open.
struct Display {
  x11::Connection connection;
  x11::WindowWatch watch{connection};
  x11::PixelReader reader{connection};
  struct Search {
    long long pid = 0;
    std::uint64_t desktop_changes = 0;  // as counted before it
    Clock::time_point at;
    std::vector<x11::Candidate> windows;
  };
  std::optional<Search> last_search;
};

// Uses the display from one worker at a time, and says meanwhile since when it waits for it.
class Use {
 public:
  explicit Use(x11::Connection& connection) : connection_(connection), lock_(connection.in_use) {
    connection_.waiting_since = now_ns();
  }
  // Only if no other worker uses it now (owns() says): for work that can be left out.
  Use(x11::Connection& connection, std::try_to_lock_t) : connection_(connection), lock_(connection.in_use, std::try_to_lock) {
    if (owns()) connection_.waiting_since = now_ns();
  }
  ~Use() {
    if (owns()) connection_.waiting_since = 0;
  }
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  bool owns() const { return lock_.owns_lock(); }

 private:
  x11::Connection& connection_;
  std::unique_lock<std::mutex> lock_;
};

std::string not_answering(const std::string& display) {
  return "The X display " + display + " did not answer within " + std::to_string(kCaptureAnswerBound.count() / 1000) +
         " seconds: it may be stopped or overloaded. Try again in a moment; if it stays so, check the display the "
         "simulator runs on.";
}

struct Found {
  std::shared_ptr<Display> display;
  x11::Candidate window;
  std::optional<Clock::time_point> complete_after;  // what was covered is drawn by then
};

}  // namespace

struct WindowCapture::Kept {
  std::mutex mutex;
  std::shared_ptr<Display> display;  // kept between captures
  std::string connecting_to;         // while a new connection is made
  std::atomic<long long> connecting_since{0};

  // The kept connection, or a new one when there is none, it broke, or DISPLAY names another.
  std::shared_ptr<Display> current(bool afresh) {
    const char* wanted = std::getenv("DISPLAY");
    {
      std::lock_guard lock(mutex);
      if (!afresh && display && !display->connection.broken() && display->connection.on(wanted)) return display;
      connecting_to = wanted ? wanted : "";
    }
    // Made outside the lock: a display that does not answer holds up this worker only.
    connecting_since = now_ns();
    struct Done {
      std::atomic<long long>& since;
      ~Done() { since = 0; }
    } done{connecting_since};
    auto made = std::make_shared<Display>();
    const x11::Connection& c = made->connection;
    get_logger("WindowCapture")
        .info("Connected to the X display " + c.name() + ": " + (c.composite ? "Composite" : "no Composite") + ", " +
              (c.damage ? "Damage" : "no Damage") + ", " +
              (c.shm ? "pictures through shared memory" : "pictures through the socket"));
    std::lock_guard lock(mutex);
    display = made;
    return made;
  }

  // Resting between captures (on the loop): the display keeps whatever it reports for a
  // connection that reads nothing, so the desktop's changes are asked for only while captures
  // come. `resting`: a rest waits for captures to stop (one at a time).
  std::optional<boost::asio::steady_timer> quiet;
  Clock::time_point last_capture;
  bool resting = false;

  // Stops the reports of the desktop's changes and takes in those under way (on a worker).
  void rest() {
    std::shared_ptr<Display> current;
    {
      std::lock_guard lock(mutex);
      current = display;
    }
    if (!current || current->connection.broken()) return;
    // Left out while a capture has the display (it plans the rest anew when it ends), and never a
    // second worker waiting for a display that stopped.
    const Use use(current->connection, std::try_to_lock);
    if (!use.owns()) return;
    current->watch.stop_watching_desktop();
    current->connection.round_trip();
    current->watch.take_events();
    current->last_search.reset();  // nothing says any more whether it still holds
  }

  // A display that has kept a capture waiting past the bound: the text that says so (it is not
  // asked again until it answers, so that at most one worker waits for it).
  std::optional<std::string> stalled() {
    const long long bound = std::chrono::duration_cast<std::chrono::nanoseconds>(kCaptureAnswerBound).count();
    const long long now = now_ns();
    std::lock_guard lock(mutex);
    if (const long long since = connecting_since; since && now - since > bound) return not_answering(connecting_to);
    if (display)
      if (const long long since = display->connection.waiting_since; since && now - since > bound)
        return not_answering(display->connection.name());
    return std::nullopt;
  }
};

namespace {

// The process's windows: those the last search found while nothing on the desktop has changed
// since (a window made, ended, shown, hidden, moved or resized) and for a moment at most; else
// searched anew (a round trip to the display for each window and level). The display is asked
// something either way: what it reported until it answers is taken in (what the window drew just
// before, too), and a display that does not answer is found out.
std::vector<x11::Candidate> windows_of(Display& display, long long pid) {
  Use use(display.connection);
  display.watch.watch_desktop();
  display.watch.take_events();
  const std::uint64_t changes = display.watch.desktop_changes();
  if (const auto& last = display.last_search;
      last && last->pid == pid && last->desktop_changes == changes && Clock::now() - last->at < kSearchHolds) {
    display.connection.round_trip();
    display.watch.take_events();
    if (display.watch.desktop_changes() == changes) return last->windows;
  }
  const std::uint64_t before = display.watch.desktop_changes();
  std::vector<x11::Candidate> windows = x11::windows_of(display.connection, pid);
  // Kept when it found a window to show (one still being made is looked for again).
  display.last_search.reset();
  if (std::any_of(windows.begin(), windows.end(), [](const x11::Candidate& w) { return w.viewable; }))
    display.last_search = Display::Search{pid, before, Clock::now(), windows};
  return windows;
}

Found find_window(WindowCapture::Kept& kept, long long pid) {
  std::shared_ptr<Display> display = kept.current(false);
  std::vector<x11::Candidate> windows = windows_of(*display, pid);
  if (display->connection.broken()) {  // the display went away since the last screenshot: once more, afresh
    display = kept.current(true);
    windows = windows_of(*display, pid);
  }
  const x11::Candidate* largest = nullptr;
  for (const auto& w : windows)
    if (w.viewable && (!largest || w.width * w.height > largest->width * largest->height)) largest = &w;
  if (!largest) {
    if (!windows.empty())
      throw CaptureError("The simulator's window is minimised or hidden: restore it, then try again.");
    throw CaptureError("The simulator (process " + std::to_string(pid) + ") has no window on the X display " +
                       display->connection.name() + ". If it has just started, wait a moment and try again; otherwise "
                       "check that the simulator and the server use the same display.");
  }
  // What was covered until the window was redirected is drawn once the application repaints,
  // which it does when X tells it that the parts are visible again.
  Use use(display->connection);
  display->watch.take_events();
  display->watch.watch(*largest, pid);
  std::optional<Clock::time_point> complete_after;
  if (const auto redirected = display->watch.redirected_at(largest->top)) complete_after = *redirected + x11::kRepaintTime;
  return {std::move(display), *largest, complete_after};
}

CapturedImage capture_found(const Found& found, long long pid) {
  Display& display = *found.display;
  x11::Connection& connection = display.connection;
  const Xcb& x = connection.x;
  xcb_connection_t* c = connection.c();
  Use use(connection);
  display.watch.take_events();
  x11::WindowWatch::Watched& watched = display.watch.watch(found.window, pid);
  const x11::Candidate& window = found.window;
  std::optional<std::vector<x11::Area>> areas = display.watch.take_drawn(watched, window);
  if (areas && areas->empty()) return watched.last;  // it drew nothing since
  // What it draws from now on is reported anew (before its pixels are read, so nothing is missed).
  if (connection.damage) connection.damage->subtract(c, watched.damage, XCB_NONE, XCB_NONE);
  // Through Composite, the top-level window's own pixmap, of which the application's area: what
  // covers it, or what of it lies off the screen, does not count. Else the application window's
  // pixels on the screen.
  xcb_drawable_t source = window.window;
  int left = 0, top = 0;
  xcb_pixmap_t pixmap = 0;
  if (display.watch.redirected_at(window.top)) {
    pixmap = x.xcb_generate_id(c);
    xcb_generic_error_t* error =
        x.xcb_request_check(c, connection.composite->name_window_pixmap_checked(c, window.top, pixmap));
    if (error) {
      pixmap = 0;
    } else {
      source = pixmap;
      left = window.x;
      top = window.y;
    }
    std::free(error);
  }
  struct FreePixmap {
    const Xcb& x;
    xcb_connection_t* c;
    xcb_pixmap_t pixmap;
    ~FreePixmap() {
      if (pixmap) x.xcb_free_pixmap(c, pixmap);
    }
  } free_pixmap{x, c, pixmap};
  // A picture that could not be read is read whole next time.
  watched.whole = true;
  const Image before = watched.last;
  if (!areas) {
    // Read whole, and compared with the picture before while the display writes the rest.
    std::vector<x11::Area> differ;
    const bool comparable = before.width() == window.width && before.height() == window.height;
    watched.last = display.reader.read(source, left, top, window.width, window.height, comparable ? &before : nullptr,
                                       &differ);
    watched.whole = !connection.damage;
    if (!comparable) return CapturedImage(watched.last);
    return CapturedImage(watched.last, before.pixels(), std::move(differ), true);
  }
  watched.last = display.reader.patched(watched.last, source, left, top, *areas);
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
