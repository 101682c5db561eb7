// Linux: the process's windows found through the X protocol (the _NET_WM_PID that windows of
// X11 and XWayland applications carry) and captured with GetImage. libxcb is loaded when the
// first screenshot is taken, so the server runs without it and without a display.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <set>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/window_capture.hpp"
#include "capture/xcb_library.hpp"

namespace kavro {

namespace {

const Xcb& library() {
  const Xcb* loaded = load_xcb();
  if (!loaded)
    throw CaptureError("Screenshots need the X client library libxcb (libxcb.so.1), which could not be loaded: "
                       "install it (on Debian and Ubuntu the package libxcb1).");
  return *loaded;
}

// A reply that libxcb allocated.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

struct Candidate {
  xcb_window_t window;
  bool viewable;
  int width, height;
};

class Display {
 public:
  Display() : x_(library()) {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) {
      if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        throw CaptureError("The desktop runs Wayland and DISPLAY is not set: screenshots need the simulator's "
                           "window on XWayland. Start the server with DISPLAY set to the XWayland display "
                           "(for example :0).");
      throw CaptureError("No X display: DISPLAY is not set. Start the server with DISPLAY set to the display "
                         "the simulator runs on (for example :0).");
    }
    display_ = name;
    connection_ = x_.xcb_connect(nullptr, &screen_number_);
    if (x_.xcb_connection_has_error(connection_)) {
      x_.xcb_disconnect(connection_);
      throw CaptureError("Cannot connect to the X display " + display_ +
                         ": check that DISPLAY names the running display the simulator uses.");
    }
    // Composite 0.2 or later names a window's pixmap.
    if (const XcbComposite* composite = load_xcb_composite()) {
      auto version = reply(composite->query_version_reply(
          connection_, composite->query_version(connection_, 0, 4), nullptr));
      if (version && (version->major_version > 0 || version->minor_version >= 2)) composite_ = composite;
    }
  }
  ~Display() { x_.xcb_disconnect(connection_); }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  const std::string& name() const { return display_; }

  xcb_window_t root() const {
    auto it = x_.xcb_setup_roots_iterator(x_.xcb_get_setup(connection_));
    for (int i = 0; i < screen_number_ && it.rem; ++i) x_.xcb_screen_next(&it);
    return it.data->root;
  }

  // The process's windows among the top-level ones and their children (a window manager puts
  // its frame between the root and the application's window).
  std::vector<Candidate> windows_of(long long pid) {
    const xcb_atom_t pid_atom = atom("_NET_WM_PID");
    std::vector<Candidate> found;
    for (xcb_window_t top : children(root())) {
      if (owner(top, pid_atom) == pid) {
        add(top, found);
        continue;
      }
      for (xcb_window_t inner : children(top))
        if (owner(inner, pid_atom) == pid) add(top, found);  // the frame shows what the user sees
    }
    return found;
  }

  bool broken() const { return x_.xcb_connection_has_error(connection_) != 0; }
  bool on(const char* display) const { return display && display_ == display; }

  // Whether the window was redirected just now: parts that were covered come right once the
  // application has repainted them.
  bool redirect(xcb_window_t window) {
    if (!composite_ || redirected_.count(window)) return false;
    xcb_generic_error_t* error = x_.xcb_request_check(
        connection_, composite_->redirect_window_checked(connection_, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    const bool done = !error;
    std::free(error);
    if (done) redirected_.insert(window);
    return done;
  }

  Image capture(const Candidate& window) {
    // Through Composite, the window's own pixmap: what covers it, or what of it lies off the
    // screen, does not count. Else the window's pixels on the screen.
    xcb_drawable_t source = window.window;
    xcb_pixmap_t pixmap = 0;
    if (redirected_.count(window.window)) {
      pixmap = x_.xcb_generate_id(connection_);
      xcb_generic_error_t* error = x_.xcb_request_check(
          connection_, composite_->name_window_pixmap_checked(connection_, window.window, pixmap));
      if (error) pixmap = 0;
      else source = pixmap;
      std::free(error);
    }
    xcb_generic_error_t* error = nullptr;
    auto image = reply(x_.xcb_get_image_reply(
        connection_,
        x_.xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, source, 0, 0,
                         static_cast<std::uint16_t>(window.width), static_cast<std::uint16_t>(window.height), ~0u),
        &error));
    std::free(error);
    if (pixmap) x_.xcb_free_pixmap(connection_, pixmap);
    if (!image)
      throw CaptureError("The simulator's window could not be captured: it is minimised or partly off the screen. "
                         "Restore it and move it fully onto the screen, then try again.");
    const int bits = bits_per_pixel(image->depth);
    const int length = x_.xcb_get_image_data_length(image.get());
    const std::uint8_t* data = x_.xcb_get_image_data(image.get());
    const bool lsb_first = x_.xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    if ((bits != 32 && bits != 24) || !lsb_first || window.height == 0 || length / window.height < window.width * bits / 8)
      throw CaptureError("The X display's pixel format (depth " + std::to_string(image->depth) +
                         ") is not one the server can read; run the simulator on a 24-bit TrueColor display.");
    const int stride = length / window.height;
    const int step = bits / 8;
    Image out;
    out.width = window.width;
    out.height = window.height;
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    std::uint8_t* to = out.rgb.data();
    for (int y = 0; y < out.height; ++y) {
      const std::uint8_t* from = data + static_cast<std::size_t>(y) * stride;
      for (int x = 0; x < out.width; ++x, from += step, to += 3) {
        to[0] = from[2];
        to[1] = from[1];
        to[2] = from[0];
      }
    }
    return out;
  }

 private:
  xcb_atom_t atom(const char* name) {
    auto r = reply(x_.xcb_intern_atom_reply(
        connection_, x_.xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name),
        nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }

  std::vector<xcb_window_t> children(xcb_window_t parent) {
    auto tree = reply(x_.xcb_query_tree_reply(connection_, x_.xcb_query_tree(connection_, parent), nullptr));
    if (!tree) return {};
    const int count = x_.xcb_query_tree_children_length(tree.get());
    std::vector<xcb_window_t> out(static_cast<std::size_t>(count > 0 ? count : 0));
    if (!out.empty()) std::memcpy(out.data(), x_.xcb_query_tree_children(tree.get()), out.size() * sizeof(xcb_window_t));
    return out;
  }

  std::optional<long long> owner(xcb_window_t window, xcb_atom_t pid_atom) {
    if (pid_atom == XCB_ATOM_NONE) return std::nullopt;
    auto property = reply(x_.xcb_get_property_reply(
        connection_, x_.xcb_get_property(connection_, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (!property || property->format != 32 || x_.xcb_get_property_value_length(property.get()) < 4) return std::nullopt;
    return *static_cast<const std::uint32_t*>(x_.xcb_get_property_value(property.get()));
  }

  void add(xcb_window_t window, std::vector<Candidate>& found) {
    auto attributes = reply(x_.xcb_get_window_attributes_reply(
        connection_, x_.xcb_get_window_attributes(connection_, window), nullptr));
    auto geometry = reply(x_.xcb_get_geometry_reply(connection_, x_.xcb_get_geometry(connection_, window), nullptr));
    if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return;
    found.push_back({window, attributes->map_state == XCB_MAP_STATE_VIEWABLE, geometry->width, geometry->height});
  }

  int bits_per_pixel(std::uint8_t depth) {
    const xcb_setup_t* setup = x_.xcb_get_setup(connection_);
    const xcb_format_t* formats = x_.xcb_setup_pixmap_formats(setup);
    for (int i = 0; i < x_.xcb_setup_pixmap_formats_length(setup); ++i)
      if (formats[i].depth == depth) return formats[i].bits_per_pixel;
    return 0;
  }

  const Xcb& x_;
  const XcbComposite* composite_ = nullptr;
  std::set<xcb_window_t> redirected_;  // for as long as this connection stays open
  std::string display_;
  int screen_number_ = 0;
  xcb_connection_t* connection_ = nullptr;
};

// The connection stays open between screenshots: a window stays redirected only while the
// connection that redirected it is open.
std::unique_ptr<Display>& kept_display() {
  static std::unique_ptr<Display> kept;
  return kept;
}

}  // namespace

boost::asio::awaitable<Image> capture_process_window(long long pid) {
  auto& kept = kept_display();
  if (!kept || kept->broken() || !kept->on(std::getenv("DISPLAY"))) {
    kept.reset();
    kept = std::make_unique<Display>();
  }
  std::vector<Candidate> windows = kept->windows_of(pid);
  if (kept->broken()) {  // the display went away since the last screenshot: once more, afresh
    kept = std::make_unique<Display>();
    windows = kept->windows_of(pid);
  }
  Display& display = *kept;
  const Candidate* largest = nullptr;
  for (const auto& w : windows)
    if (w.viewable && (!largest || w.width * w.height > largest->width * largest->height)) largest = &w;
  if (!largest) {
    if (!windows.empty())
      throw CaptureError("The simulator's window is minimised or hidden: restore it, then try again.");
    throw CaptureError("The simulator (process " + std::to_string(pid) + ") has no window on the X display " +
                       display.name() + ". If it has just started, wait a moment and try again; otherwise check "
                       "that the simulator and the server use the same display.");
  }
  if (display.redirect(largest->window)) {
    // What was covered until now is drawn once the application repaints, which it does when X
    // tells it that the parts are visible again.
    boost::asio::steady_timer repaint(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(300));
    co_await repaint.async_wait(boost::asio::use_awaitable);
  }
  co_return display.capture(*largest);
}

}  // namespace kavro
