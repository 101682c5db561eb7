/*
 * Chooses the drawable for one read: the application window itself, or the pixmap named for its
 * top-level window, with the offset of the application's area in it.
 */
#include "capture/x11/window_source.hpp"

namespace kavro::x11 {

WindowSource::WindowSource(Connection& connection, const Candidate& window, bool redirected)
    : drawable(window.window), connection_(connection) {
  if (!redirected || !connection.composite) return;
  const Xcb& x = connection.x;
  xcb_connection_t* c = connection.c();
  const xcb_pixmap_t pixmap = x.xcb_generate_id(c);
  // Waits for the display's verdict, as pixmap_ may be set only for a pixmap that exists: the
  // destructor frees whatever it holds.
  xcb_generic_error_t* error = x.xcb_request_check(c, connection.composite->name_window_pixmap_checked(c, window.top, pixmap));
  if (!error) {
    pixmap_ = pixmap;
    drawable = pixmap;
    left = window.x;
    top = window.y;
  }
  std::free(error);
}

WindowSource::~WindowSource() {
  if (pixmap_) connection_.x.xcb_free_pixmap(connection_.c(), pixmap_);
}

}  // namespace kavro::x11
