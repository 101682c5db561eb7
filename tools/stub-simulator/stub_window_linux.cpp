// The stub's window on X: libxcb loaded at run time, as the server does, so the stub starts
// without it; redrawn whenever the screen changes or X asks.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "capture/xcb_library.hpp"
#include "stub_window.hpp"

namespace kavro::stub {

namespace {

struct Painter {
  const Xcb& x;
  xcb_connection_t* c;
  xcb_window_t window;
  xcb_gcontext_t gc;

  void fill(std::uint32_t colour, int left, int top, int width, int height) {
    if (width <= 0 || height <= 0) return;
    x.xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    const xcb_rectangle_t r{static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                            static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
    x.xcb_poly_fill_rectangle(c, window, gc, 1, &r);
  }
};

std::uint32_t app_colour(const std::string& id) {
  const std::size_t h = std::hash<std::string>{}(id);
  return 0x404040u | static_cast<std::uint32_t>(h & 0x7F7F7Fu);
}

void draw(Painter& p, const StubScreen& s) {
  const int tv_width = static_cast<int>(s.width * s.scale);
  const int tv_height = static_cast<int>(s.height * s.scale);
  if (!s.launched_app.empty()) {
    // A launched app fills the screen with its colour; its white mark slides in from the right and
    // comes to rest in the middle.
    p.fill(app_colour(s.launched_app), 0, 0, tv_width, tv_height);
    const double done = std::min(1.0, static_cast<double>((std::chrono::steady_clock::now() - s.launched_at).count()) /
                                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(kLaunchAnimation).count());
    const int left = tv_width / 2 - tv_width / 10 + static_cast<int>((1.0 - done) * tv_width / 2);
    p.fill(0xFFFFFF, left, tv_height / 2 - tv_height / 20, tv_width / 5, tv_height / 10);
  } else {
    p.fill(0x101830, 0, 0, tv_width, tv_height);
    const int gap = tv_width / 40;
    const int tile_width = (tv_width - gap * (kTileColumns + 1)) / kTileColumns;
    const int tile_height = (tv_height - gap * (kTileRows + 1)) / kTileRows;
    for (int row = 0; row < kTileRows; ++row)
      for (int column = 0; column < kTileColumns; ++column) {
        const int left = gap + column * (tile_width + gap);
        const int top = gap + row * (tile_height + gap);
        const bool focused = column == s.focus_column && row == s.focus_row;
        if (focused) p.fill(0xFFD400, left - gap / 2, top - gap / 2, tile_width + gap, tile_height + gap);
        p.fill(focused ? 0x5A6A90 : 0x3A4660, left, top, tile_width, tile_height);
      }
  }
  if (s.remote_visible) {
    p.fill(0x202020, tv_width, 0, kRemotePanelWidth, tv_height);
    for (int i = 0; i < 12; ++i)
      p.fill(0x808080, tv_width + 40 + (i % 3) * 60, 40 + (i / 3) * 60, 40, 40);
  }
}

void run(StubState& state, const Xcb& x, xcb_connection_t* c, xcb_screen_t* screen) {
  StubScreen shown = state.screen();
  const xcb_window_t window = x.xcb_generate_id(c);
  const std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
  x.xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0,
                      static_cast<std::uint16_t>(window_width(shown)), static_cast<std::uint16_t>(window_height(shown)),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
  // What a real application's window carries: its process and a title.
  const auto atom = [&](const char* name) {
    auto* reply = x.xcb_intern_atom_reply(c, x.xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
  };
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  x.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  const char title[] = "Kavro TV Web Simulator (stub)";
  x.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1, title);
  x.xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        sizeof title - 1, title);
  Painter painter{x, c, window, x.xcb_generate_id(c)};
  x.xcb_create_gc(c, painter.gc, window, 0, nullptr);
  x.xcb_map_window(c, window);
  draw(painter, shown);
  x.xcb_flush(c);
  for (;;) {
    bool exposed = false;
    while (xcb_generic_event_t* event = x.xcb_poll_for_event(c)) {
      exposed = exposed || (event->response_type & 0x7F) == XCB_EXPOSE;
      std::free(event);
    }
    if (x.xcb_connection_has_error(c)) return;  // the display went away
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
    const bool animating = !shown.launched_app.empty() &&
                           std::chrono::steady_clock::now() - shown.launched_at < kLaunchAnimation + std::chrono::milliseconds(100);
    if (exposed || animating) {
      draw(painter, shown);
      x.xcb_flush(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

bool open_window(StubState& state, std::string& why_not) {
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
  if (x->xcb_connection_has_error(c)) {
    x->xcb_disconnect(c);
    why_not = std::string("cannot connect to the X display ") + display;
    return false;
  }
  auto roots = x->xcb_setup_roots_iterator(x->xcb_get_setup(c));
  for (int i = 0; i < number && roots.rem; ++i) x->xcb_screen_next(&roots);
  std::thread([&state, x, c, screen = roots.data] { run(state, *x, c, screen); }).detach();
  return true;
}

}  // namespace kavro::stub
