#pragma once
// What an X display tells about the windows the server captures (Linux): where each drew since
// its last capture (the Damage extension's rectangles), whether it moved, changed size or is gone
// (its structure events: a restarted simulator's window may get the id of the old one), and its
// redirection into a pixmap of its own (Composite). Each watched window keeps its last picture;
// a few are watched at a time.
#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "capture/image.hpp"
#include "capture/x11/connection.hpp"
#include "capture/x11/pixel_reader.hpp"
#include "capture/x11/window_search.hpp"

namespace kavro::x11 {

using Clock = std::chrono::steady_clock;

// How long an application takes to repaint what was covered when its window was redirected.
inline constexpr auto kRepaintTime = std::chrono::milliseconds(300);
// The windows watched at once (the simulator's, and one that a restart replaces).
inline constexpr std::size_t kWatchedWindows = 2;

class WindowWatch {
 public:
  struct Watched {
    long long pid = 0;
    Candidate where{};  // as it was at its last capture
    xcb_damage_damage_t damage = 0;
    std::vector<xcb_rectangle_t> drawn;  // in the top-level window, since the last capture
    bool whole = true;                   // read it whole next: new, moved, resized, or no Damage
    Image last;                          // its last picture
    std::uint64_t used = 0;
  };

  explicit WindowWatch(Connection& connection) : connection_(connection) {}
  ~WindowWatch();
  WindowWatch(const WindowWatch&) = delete;
  WindowWatch& operator=(const WindowWatch&) = delete;

  // Takes in what the display reported since the last call.
  void take_events();
  // From the first call on, the display reports the windows made, ended, mapped, unmapped, moved,
  // resized or put in another window anywhere on it; desktop_changes counts those taken in, so
  // that what a search found holds while the count stays.
  void watch_desktop();
  // Until watch_desktop is called again the display reports none of that (it would keep every
  // report for a connection that reads none).
  void stop_watching_desktop();
  std::uint64_t desktop_changes() const { return desktop_changes_; }
  // The window's record, begun when new (its drawing and its structure watched from then on,
  // redirected where the display has Composite) or when the one kept was of another process.
  Watched& watch(const Candidate& window, long long pid);
  // When the window was redirected (what was covered until then is drawn kRepaintTime later);
  // nothing where it is not.
  std::optional<Clock::time_point> redirected_at(xcb_window_t top) const;
  // Of the window's drawing since its last capture, the areas of its picture to read again; nothing
  // when the whole picture is to be read. Forgets the drawing: from here on it counts anew.
  std::optional<std::vector<Area>> take_drawn(Watched& watched, const Candidate& window);

 private:
  void forget(xcb_window_t window);
  Connection& connection_;
  std::map<xcb_window_t, Watched> watched_;  // by top-level window
  std::map<xcb_window_t, Clock::time_point> redirected_;  // while the window lives
  std::uint64_t uses_ = 0;
  bool desktop_watched_ = false;
  std::uint64_t desktop_changes_ = 0;
};

}  // namespace kavro::x11
