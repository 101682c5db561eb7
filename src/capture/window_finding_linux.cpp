#include "capture/window_finding.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace kavro {

namespace {

using x11::Clock;

// How long what a search for a process's windows found is used again while nothing on the desktop
// changed: not for long, since a window's owner is not watched (it may be named after the window
// is shown).
constexpr auto kSearchHolds = std::chrono::seconds(1);

// The process's windows: those the last search found while nothing on the desktop has changed
// since (a window made, ended, shown, hidden, moved or resized) and for a moment at most; else
// searched anew (a round trip to the display for each window and level). The display is asked
// something either way: what it reported until it answers is taken in (what the window drew just
// before, too), and a display that does not answer is found out.
std::vector<x11::Candidate> windows_of(KeptDisplay& display, long long pid) {
  DisplayUse use(display.connection);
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
    display.last_search = KeptDisplay::Search{pid, before, Clock::now(), windows};
  return windows;
}

}  // namespace

Found find_window(WindowCapture::Kept& kept, long long pid) {
  std::shared_ptr<KeptDisplay> display = kept.current(false);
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
  DisplayUse use(display->connection);
  display->watch.take_events();
  display->watch.watch(*largest, pid);
  std::optional<Clock::time_point> complete_after;
  if (const auto redirected = display->watch.redirected_at(largest->top)) complete_after = *redirected + x11::kRepaintTime;
  return {std::move(display), *largest, complete_after};
}

}  // namespace kavro
