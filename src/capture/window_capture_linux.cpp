// Linux: the process's windows found through the X protocol (the _NET_WM_PID that windows of
// X11 and XWayland applications carry) and captured with GetImage. libxcb is loaded when the
// first screenshot is taken, so the server runs without it and without a display. The X work
// runs on the picture workers; the wait for a repaint runs on the event loop. Where the display
// has the Damage extension, a window that drew nothing since its last capture is not captured
// again: its last picture is the answer (the live view asks several times a second).
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/picture_workers.hpp"
#include "capture/window_capture.hpp"
#include "capture/xcb_library.hpp"

namespace kavro {

namespace {

using Clock = std::chrono::steady_clock;

// How long an application takes to repaint what was covered when its window was redirected.
constexpr auto kRepaintTime = std::chrono::milliseconds(300);
// How deep under a top-level window (a window manager's frame) the application's window is looked
// for: some managers put a window of their own between the frame and the application's.
constexpr int kFrameDepth = 3;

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
    if (const XcbDamage* damage = load_xcb_damage()) {
      const xcb_query_extension_reply_t* present = x_.xcb_get_extension_data(connection_, damage->id);
      auto version = present && present->present
                         ? reply(damage->query_version_reply(connection_, damage->query_version(connection_, 1, 1), nullptr))
                         : reply<xcb_damage_query_version_reply_t>(nullptr);
      if (version) {
        damage_ = damage;
        damage_notify_ = static_cast<std::uint8_t>(present->first_event + XCB_DAMAGE_NOTIFY);
      }
    }
  }
  ~Display() { x_.xcb_disconnect(connection_); }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  const std::string& name() const { return display_; }
  bool broken() const { return x_.xcb_connection_has_error(connection_) != 0; }
  bool on(const char* display) const { return display && display_ == display; }

  // The process's windows: top-level ones, and those a window manager's frame holds.
  std::vector<Candidate> windows_of(long long pid) {
    std::lock_guard lock(mutex_);
    const xcb_atom_t pid_atom = atom("_NET_WM_PID");
    std::vector<Candidate> found;
    for (xcb_window_t top : children(root())) {
      if (owner(top, pid_atom) == pid) add(top, top, found);
      else if (const auto inner = owned_below(top, pid_atom, pid, kFrameDepth)) add(top, *inner, found);
    }
    return found;
  }

  // Redirects the top-level window once (through Composite, where the display has it), and says
  // until when what was covered before may still be missing from its pixmap.
  std::optional<Clock::time_point> redirect(xcb_window_t top) {
    std::lock_guard lock(mutex_);
    if (!composite_) return std::nullopt;
    if (const auto it = redirected_.find(top); it != redirected_.end()) return it->second + kRepaintTime;
    xcb_generic_error_t* error = x_.xcb_request_check(
        connection_, composite_->redirect_window_checked(connection_, top, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    const bool done = !error;
    std::free(error);
    if (!done) return std::nullopt;
    const auto now = Clock::now();
    redirected_.emplace(top, now);
    return now + kRepaintTime;
  }

  Image capture(const Candidate& window) {
    std::lock_guard lock(mutex_);
    Watched* watched = watch(window.top);
    if (watched && !watched->drawn && watched->where == window) return watched->last;
    if (watched) {
      // What the window draws from now on marks it again (one event until the next subtract).
      damage_->subtract(connection_, watched->damage, XCB_NONE, XCB_NONE);
      watched->drawn = false;
    }
    Image image = get_image(window);
    if (watched) {
      watched->where = window;
      watched->last = image;
    }
    return image;
  }

 private:
  // A top-level window whose drawing the Damage extension reports.
  struct Watched {
    xcb_damage_damage_t damage = 0;
    bool drawn = true;  // since its last capture, or never captured
    Candidate where{};
    Image last;
  };

  // The window's record, begun on its first capture, with what it drew since marked; null without
  // Damage.
  Watched* watch(xcb_window_t top) {
    if (!damage_) return nullptr;
    while (xcb_generic_event_t* event = x_.xcb_poll_for_event(connection_)) {
      if ((event->response_type & 0x7F) == damage_notify_) {
        const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
        if (const auto it = watched_.find(notify->drawable); it != watched_.end()) it->second.drawn = true;
      }
      std::free(event);
    }
    auto [it, added] = watched_.try_emplace(top);
    if (added) {
      it->second.damage = x_.xcb_generate_id(connection_);
      damage_->create(connection_, it->second.damage, top, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    return &it->second;
  }

  Image get_image(const Candidate& window) {
    // Through Composite, the top-level window's own pixmap, of which the application's area: what
    // covers it, or what of it lies off the screen, does not count. Else the application window's
    // pixels on the screen.
    xcb_drawable_t source = window.window;
    int x = 0, y = 0;
    xcb_pixmap_t pixmap = 0;
    if (redirected_.count(window.top)) {
      pixmap = x_.xcb_generate_id(connection_);
      xcb_generic_error_t* error = x_.xcb_request_check(
          connection_, composite_->name_window_pixmap_checked(connection_, window.top, pixmap));
      if (error) {
        pixmap = 0;
      } else {
        source = pixmap;
        x = window.x;
        y = window.y;
      }
      std::free(error);
    }
    xcb_generic_error_t* error = nullptr;
    auto image = reply(x_.xcb_get_image_reply(
        connection_,
        x_.xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, source, static_cast<std::int16_t>(x),
                         static_cast<std::int16_t>(y), static_cast<std::uint16_t>(window.width),
                         static_cast<std::uint16_t>(window.height), ~0u),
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
    if (bits == 32 && stride == window.width * 4) {
      // B, G, R, X: as an Image holds them, so the reply itself becomes the image.
      std::shared_ptr<const void> owner(std::move(image));
      return Image(window.width, window.height, reinterpret_cast<const std::uint32_t*>(data), std::move(owner));
    }
    std::uint32_t* to = nullptr;
    Image out = Image::to_fill(window.width, window.height, to);
    for (int row = 0; row < window.height; ++row, to += window.width) {
      const std::uint8_t* from = data + static_cast<std::size_t>(row) * stride;
      if (bits == 32) {
        std::memcpy(to, from, static_cast<std::size_t>(window.width) * 4);
      } else {
        for (int column = 0; column < window.width; ++column, from += 3)
          to[column] = (std::uint32_t{from[2]} << 16) | (std::uint32_t{from[1]} << 8) | from[0];
      }
    }
    return out;
  }

  xcb_window_t root() const {
    auto it = x_.xcb_setup_roots_iterator(x_.xcb_get_setup(connection_));
    for (int i = 0; i < screen_number_ && it.rem; ++i) x_.xcb_screen_next(&it);
    return it.data->root;
  }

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

  // The first window of the process under `parent`, searched `depth` levels down.
  std::optional<xcb_window_t> owned_below(xcb_window_t parent, xcb_atom_t pid_atom, long long pid, int depth) {
    const std::vector<xcb_window_t> inner = children(parent);
    for (xcb_window_t child : inner)
      if (owner(child, pid_atom) == pid) return child;
    if (depth > 1)
      for (xcb_window_t child : inner)
        if (const auto found = owned_below(child, pid_atom, pid, depth - 1)) return found;
    return std::nullopt;
  }

  void add(xcb_window_t top, xcb_window_t window, std::vector<Candidate>& found) {
    auto attributes = reply(x_.xcb_get_window_attributes_reply(
        connection_, x_.xcb_get_window_attributes(connection_, window), nullptr));
    auto geometry = reply(x_.xcb_get_geometry_reply(connection_, x_.xcb_get_geometry(connection_, window), nullptr));
    if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return;
    int x = 0, y = 0;
    if (window != top) {
      auto place = reply(x_.xcb_translate_coordinates_reply(
          connection_, x_.xcb_translate_coordinates(connection_, window, top, 0, 0), nullptr));
      if (!place) return;
      x = place->dst_x;
      y = place->dst_y;
    }
    found.push_back({top, window, x, y, geometry->width, geometry->height,
                     attributes->map_state == XCB_MAP_STATE_VIEWABLE});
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
  const XcbDamage* damage_ = nullptr;
  std::uint8_t damage_notify_ = 0;
  std::map<xcb_window_t, Watched> watched_;  // for as long as this connection stays open
  std::mutex mutex_;  // captures of different processes may run on two workers at once
  std::map<xcb_window_t, Clock::time_point> redirected_;  // when; for as long as this connection stays open
  std::string display_;
  int screen_number_ = 0;
  xcb_connection_t* connection_ = nullptr;
};

// The connection stays open between screenshots: a window stays redirected only while the
// connection that redirected it is open. A capture holds the connection it began with; a broken
// one is replaced for the captures after it.
std::shared_ptr<Display> kept_display(bool afresh) {
  static std::mutex mutex;
  static std::shared_ptr<Display> kept;
  std::lock_guard lock(mutex);
  if (afresh || !kept || kept->broken() || !kept->on(std::getenv("DISPLAY"))) {
    kept.reset();
    kept = std::make_shared<Display>();
  }
  return kept;
}

struct Found {
  std::shared_ptr<Display> display;
  Candidate window;
  std::optional<Clock::time_point> complete_after;  // what was covered is drawn by then
};

Found find_window(long long pid) {
  std::shared_ptr<Display> display = kept_display(false);
  std::vector<Candidate> windows = display->windows_of(pid);
  if (display->broken()) {  // the display went away since the last screenshot: once more, afresh
    display = kept_display(true);
    windows = display->windows_of(pid);
  }
  const Candidate* largest = nullptr;
  for (const auto& w : windows)
    if (w.viewable && (!largest || w.width * w.height > largest->width * largest->height)) largest = &w;
  if (!largest) {
    if (!windows.empty())
      throw CaptureError("The simulator's window is minimised or hidden: restore it, then try again.");
    throw CaptureError("The simulator (process " + std::to_string(pid) + ") has no window on the X display " +
                       display->name() + ". If it has just started, wait a moment and try again; otherwise check "
                       "that the simulator and the server use the same display.");
  }
  // What was covered until now is drawn once the application repaints, which it does when X
  // tells it that the parts are visible again.
  const auto complete_after = display->redirect(largest->top);
  return {std::move(display), *largest, complete_after};
}

}  // namespace

// (Arguments are named before they are awaited: g++ 12 mishandles temporaries that live across
// a co_await.)
boost::asio::awaitable<Image> capture_process_window(long long pid) {
  const auto find = [pid] { return find_window(pid); };
  const Found found = co_await on_picture_worker(find);
  if (found.complete_after && *found.complete_after > Clock::now()) {
    boost::asio::steady_timer repaint(co_await boost::asio::this_coro::executor, *found.complete_after);
    co_await repaint.async_wait(boost::asio::use_awaitable);
  }
  const auto capture = [found] { return found.display->capture(found.window); };
  co_return co_await on_picture_worker(capture);
}

}  // namespace kavro
