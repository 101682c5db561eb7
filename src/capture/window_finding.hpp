#pragma once
// The window of a process to capture (Linux): the largest one it shows, found through the kept
// connection, watched from then on.
#include <chrono>
#include <memory>
#include <optional>

#include "capture/display_link.hpp"

namespace kavro {

// A window found to capture, and when what was covered until it was redirected is drawn.
struct Found {
  std::shared_ptr<KeptDisplay> display;
  x11::Candidate window;
  std::optional<x11::Clock::time_point> complete_after;  // what was covered is drawn by then
};

// The process's largest viewable top-level window, watched (on a worker, the display in use).
// Throws CaptureError when the process shows none.
Found find_window(WindowCapture::Kept& kept, long long pid);

}  // namespace kavro
