#pragma once
// Finding a process's windows on an X display (Linux): by the _NET_WM_PID that windows of X11
// and XWayland applications carry, at the top level or inside a window manager's frame.
#include <vector>

#include "capture/x11/connection.hpp"

namespace kavro::x11 {

// A window of the process: the application's own window, and the top-level window that holds it
// (the same window, or the frame a window manager put around it) with its place in there.
struct Candidate {
  xcb_window_t top;
  xcb_window_t window;
  int x, y;  // of the window within the top-level one
  int width, height;
  bool viewable;
  bool operator==(const Candidate&) const = default;
};

std::vector<Candidate> windows_of(Connection& connection, long long pid);

}  // namespace kavro::x11
