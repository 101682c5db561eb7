// The stub's window on X: libxcb loaded at run time, as the server does, so the stub starts
// without it; its picture (stub_drawing.hpp) put on it whenever the screen changes or X asks.
// (The display's pixels are 32 bits of 0x00RRGGBB, as on Xvfb at depth 24.)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "capture/x11/xcb_library.hpp"
#include "stub_drawing.hpp"
#include "stub_window.hpp"

namespace kavro::stub {

namespace {

// The picture put on the window in strips, each well within what one request may carry.
void draw(const Xcb& x, xcb_connection_t* c, xcb_window_t window, xcb_gcontext_t gc, std::uint8_t depth,
          const StubScreen& screen) {
  // A pixel takes 4 bytes, so this is the length of one row with no padding between rows.
  const StubPicture picture = screen_picture(screen);
  const std::size_t row_bytes = static_cast<std::size_t>(picture.width) * 4;
  // The server states its request limit in units of 4 bytes, hence the * 4; the 64 bytes taken off
  // leave room for the request's own header.
  const std::size_t most = std::min<std::size_t>(256 * 1024, static_cast<std::size_t>(x.xcb_get_maximum_request_length(c)) * 4 - 64);
  // For a width of 1280 a row is 5120 bytes, so a limit of 262076 bytes gives 51 rows to a strip.
  // The inner max keeps an empty picture from dividing by zero, the outer one keeps the loop below
  // moving when a single row exceeds the limit.
  const int strip = std::max(1, static_cast<int>(most / std::max<std::size_t>(row_bytes, 1)));
  for (int y = 0; y < picture.height; y += strip) {
    const int rows = std::min(strip, picture.height - y);
    // The source pointer and the target y move on by the same number of rows, so each strip lands
    // right below the one before.
    x.xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, gc, static_cast<std::uint16_t>(picture.width),
                    static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, depth,
                    static_cast<std::uint32_t>(row_bytes * static_cast<std::size_t>(rows)),
                    reinterpret_cast<const std::uint8_t*>(picture.pixels.data() + static_cast<std::size_t>(y) * picture.width));
  }
}

// Body of the window thread: creates the window, then polls events and the shared state in turn.
// It returns only once the connection has failed.
void run(StubState& state, const Xcb& x, xcb_connection_t* c, xcb_screen_t* screen) {
  StubScreen shown = state.screen();
  const xcb_window_t window = x.xcb_generate_id(c);
  // X reads these values in the order of the mask bits, so the background pixel must come before
  // the event mask.
  const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
  x.xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      static_cast<std::uint16_t>(window_width(shown)), static_cast<std::uint16_t>(window_height(shown)),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
  // What a real application's window carries: its process and a title.
  const auto atom = [&](const char* name) {
    // The 0 asks the server to create the atom if it does not exist yet. Waiting for the reply
    // costs a round trip, and the reply is the caller's to free.
    auto* reply = x.xcb_intern_atom_reply(c, x.xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  };
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  x.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const char title[] = "Kavro TV Web Simulator (stub)";
  // The length leaves out the terminating zero, which is not part of an X property.
  x.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
  x.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        sizeof title - 1, title);
  const xcb_gcontext_t gc = x.xcb_generate_id(c);
  x.xcb_create_gc(c, gc, window, 0, nullptr);
  x.xcb_map_window(c, window);
  // Drawing done before the window is really visible may be lost; the Expose event that follows
  // then brings a redraw in the loop.
  draw(x, c, window, gc, screen->root_depth, shown);
  x.xcb_flush(c);
  for (;;) {
    bool exposed = false;
    // Empties the queue first, so a burst of Expose events costs one redraw.
    while (xcb_generic_event_t* event = x.xcb_poll_for_event(c)) {
      // The top bit only marks events sent by another client, so it is masked off before
      // comparing.
      exposed = exposed || (event->response_type & 0x7F) == XCB_EXPOSE;
      std::free(event);
    }
    // Polling returns null both for an empty queue and for a broken connection, so the two are
    // told apart here.
    if (x.xcb_connection_has_error(c)) {  // the display went away: the connection's memory goes too
      x.xcb_disconnect(c);
      return;
    }
    // A simulator that hangs: its window draws nothing for a while.
    if (const auto hang = state.take_window_hang(); hang.count() > 0) std::this_thread::sleep_for(hang);
    // One snapshot serves the comparison, the resize and the drawing; a change made meanwhile is
    // picked up in the next round.
    const StubScreen now = state.screen();
    if (!(now == shown)) {
      if (window_width(now) != window_width(shown) || window_height(now) != window_height(shown)) {
        const std::uint32_t size[] = {static_cast<std::uint32_t>(window_width(now)),
                                      static_cast<std::uint32_t>(window_height(now))};
        x.xcb_configure_window(c, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
      }
      shown = now;
      exposed = true;
    }
    // An animated screen is redrawn every round, even though its state compares equal.
    if (exposed || animating(shown)) {
      draw(x, c, window, gc, screen->root_depth, shown);
      x.xcb_flush(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

// Checks whatever can fail before the thread starts, so the caller gets the reason directly; from
// then on the thread owns the connection.
bool open_window(std::shared_ptr<StubState> state, std::string& why_not) {
  const Xcb* x = load_xcb();
  if (!x) {
    why_not = "libxcb.so.1 could not be loaded";
    return false;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    why_not = "DISPLAY is not set";
    return false;
  }
  int number = 0;
  xcb_connection_t* c = x->xcb_connect(nullptr, &number);
  // xcb_connect returns an object even when it fails, and that object must be disconnected to free
  // it.
  if (x->xcb_connection_has_error(c)) {
    x->xcb_disconnect(c);
    why_not = std::string("cannot connect to the X display ") + display;
    return false;
  }
  auto roots = x->xcb_setup_roots_iterator(x->xcb_get_setup(c));
  // The display string may name a screen: ":0.1" gives number 1, so the iterator steps once.
  for (int i = 0; i < number && roots.rem; ++i) x->xcb_screen_next(&roots);
  // The lambda's own copy of the shared pointer keeps the state alive for the detached thread. The
  // screen points into the connection's setup data and is valid until the disconnect.
  std::thread([state, x, c, screen = roots.data] { run(*state, *x, c, screen); }).detach();
  return true;
}

}  // namespace kavro::stub
