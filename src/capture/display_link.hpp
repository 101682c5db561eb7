#pragma once
// The connection to the X display that the captures keep (Linux): made again when it broke or
// DISPLAY names another, used by one worker at a time, found out when it stops answering, and
// told to stop reporting the desktop's changes once captures stop.
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/window_capture.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/pixel_reader.hpp"
#include "capture/x11/window_search.hpp"
#include "capture/x11/window_watch.hpp"

namespace kavro {

// The steady clock's time in nanoseconds (what an atomic holds).
inline long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(x11::Clock::now().time_since_epoch()).count();
}

// The connection to the display and what goes with it: the windows it watches and how it reads
// their pixels, and the last search for a process's windows. A window stays redirected only while
// the connection that redirected it is open.
struct KeptDisplay {
  x11::Connection connection;
  x11::WindowWatch watch{connection};
  x11::PixelReader reader{connection};
  struct Search {
    long long pid = 0;
    std::uint64_t desktop_changes = 0;  // as counted before it
    x11::Clock::time_point at;
    std::vector<x11::Candidate> windows;
  };
  std::optional<Search> last_search;
};

// Uses the display from one worker at a time, and says meanwhile since when it waits for it.
class DisplayUse {
 public:
  explicit DisplayUse(x11::Connection& connection) : connection_(connection), lock_(connection.in_use) {
    connection_.waiting_since = now_ns();
  }
  // Only if no other worker uses it now (owns() says): for work that can be left out.
  DisplayUse(x11::Connection& connection, std::try_to_lock_t) : connection_(connection), lock_(connection.in_use, std::try_to_lock) {
    if (owns()) connection_.waiting_since = now_ns();
  }
  ~DisplayUse() {
    if (owns()) connection_.waiting_since = 0;
  }
  DisplayUse(const DisplayUse&) = delete;
  DisplayUse& operator=(const DisplayUse&) = delete;
  bool owns() const { return lock_.owns_lock(); }

 private:
  x11::Connection& connection_;
  std::unique_lock<std::mutex> lock_;
};

// What a capture says of a display that did not answer within the bound.
std::string not_answering(const std::string& display);

struct WindowCapture::Kept {
  std::mutex mutex;
  std::shared_ptr<KeptDisplay> display;  // kept between captures
  std::string connecting_to;         // while a new connection is made
  std::atomic<long long> connecting_since{0};

  // The kept connection, or a new one when there is none, it broke, or DISPLAY names another.
  // Made outside the lock: a display that does not answer holds up this worker only.
  std::shared_ptr<KeptDisplay> current(bool afresh);

  // Resting between captures (on the loop): the display keeps whatever it reports for a
  // connection that reads nothing, so the desktop's changes are asked for only while captures
  // come. `resting`: a rest waits for captures to stop (one at a time).
  std::optional<boost::asio::steady_timer> quiet;
  x11::Clock::time_point last_capture;
  bool resting = false;

  // Stops the reports of the desktop's changes and takes in those under way (on a worker).
  void rest();

  // A display that has kept a capture waiting past the bound: the text that says so (it is not
  // asked again until it answers, so that at most one worker waits for it).
  std::optional<std::string> stalled();
};

}  // namespace kavro
