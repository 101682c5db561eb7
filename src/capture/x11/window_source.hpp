#pragma once
// Where a window's pixels are read from (Linux). Through Composite, the top-level window's own
// pixmap, of which the application's area: what covers it, or what of it lies off the screen,
// does not count. Else the application window's pixels on the screen.
#include "capture/x11/connection.hpp"
#include "capture/x11/window_search.hpp"

namespace kavro::x11 {

class WindowSource {
 public:
  // `redirected`: whether the top-level window is redirected into a pixmap of its own. A pixmap
  // that cannot be named leaves the window on the screen as the source.
  WindowSource(Connection& connection, const Candidate& window, bool redirected);
  ~WindowSource();  // the pixmap named for this read is freed
  WindowSource(const WindowSource&) = delete;
  WindowSource& operator=(const WindowSource&) = delete;

  xcb_drawable_t drawable = 0;
  int left = 0, top = 0;  // of the application's area in the drawable

 private:
  Connection& connection_;
  xcb_pixmap_t pixmap_ = 0;
};

}  // namespace kavro::x11
