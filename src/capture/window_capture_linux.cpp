// Linux: the process's windows found through the X protocol (the _NET_WM_PID that windows of
// X11 and XWayland applications carry) and captured with GetImage. libxcb is loaded when the
// first screenshot is taken, so the server runs without it and without a display.
#include <cstdlib>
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

  Image capture(const Candidate& window) {
    xcb_generic_error_t* error = nullptr;
    auto image = reply(x_.xcb_get_image_reply(
        connection_,
        x_.xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window.window, 0, 0,
                         static_cast<std::uint16_t>(window.width), static_cast<std::uint16_t>(window.height), ~0u),
        &error));
    std::free(error);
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
  std::string display_;
  int screen_number_ = 0;
  xcb_connection_t* connection_ = nullptr;
};

}  // namespace

boost::asio::awaitable<Image> capture_process_window(long long pid) {
  Display display;
  const std::vector<Candidate> windows = display.windows_of(pid);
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
  co_return display.capture(*largest);
}

}  // namespace kavro
