/*
 * Connects to the X display that DISPLAY names, finds which extensions captures can use, and
 * answers small questions about windows and pixel layout. The constructor goes in order through
 * library, DISPLAY, connection and extensions; failures up to the connection throw CaptureError,
 * while a lacking extension only leaves its pointer null. Afterwards the root window, pixel sizes
 * and byte order come from setup data received on connecting, while atom, children and round_trip
 * each wait for a reply.
 */
#include <cstring>

#include "capture/window_capture.hpp"
#include "capture/x11/connection.hpp"

namespace kavro::x11 {

namespace {

const Xcb& library() {
  const Xcb* loaded = load_xcb();
  if (!loaded)
    throw CaptureError("Screenshots need the X client library libxcb (libxcb.so.1), which could not be loaded: "
                       "install it (on Debian and Ubuntu the package libxcb1).");
  return *loaded;
}

// Whether the display has the extension (the query costs no round trip: the library asked once).
bool present(const Xcb& x, xcb_connection_t* c, xcb_extension_t* id) {
  const xcb_query_extension_reply_t* answer = x.xcb_get_extension_data(c, id);
  return answer && answer->present;
}

}  // namespace

Connection::Connection() : x(library()) {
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
  connection_ = x.xcb_connect(nullptr, &screen_number_);
  if (x.xcb_connection_has_error(connection_)) {
    // libxcb returns an object even for a failed connection, and the destructor does not run when
    // the constructor throws, so it is released here.
    x.xcb_disconnect(connection_);
    throw CaptureError("Cannot connect to the X display " + display_ +
                       ": check that DISPLAY names the running display the simulator uses.");
  }
  // Composite 0.2 or later names a window's pixmap.
  if (const XcbComposite* c = load_xcb_composite()) {
    auto version = reply(c->query_version_reply(connection_, c->query_version(connection_, 0, 4), nullptr));
    // Version 0.2 passes by its minor number and 1.0 by its major; 0.1 leaves composite null.
    if (version && (version->major_version > 0 || version->minor_version >= 2)) composite = c;
  }
  if (const XcbDamage* d = load_xcb_damage(); d && present(x, connection_, d->id)) {
    // Damage wants its version negotiated before other requests; only the reply's arrival matters
    // here.
    if (reply(d->query_version_reply(connection_, d->query_version(connection_, 1, 1), nullptr))) {
      damage = d;
      // The display assigns event codes at run time, so the code is the extension's first event
      // plus a fixed offset.
      damage_notify = static_cast<std::uint8_t>(x.xcb_get_extension_data(connection_, d->id)->first_event + XCB_DAMAGE_NOTIFY);
    }
  }
  if (const XcbShm* s = load_xcb_shm(); s && present(x, connection_, s->id)) {
    // A remote display may answer this too; whether it can reach our memory shows only when
    // PixelReader attaches a segment.
    if (reply(s->query_version_reply(connection_, s->query_version(connection_), nullptr))) shm = s;
  }
}

// A PixelReader detaches its segments through this connection, so it must be destroyed first.
Connection::~Connection() { x.xcb_disconnect(connection_); }

xcb_window_t Connection::root() const {
  auto it = x.xcb_setup_roots_iterator(x.xcb_get_setup(connection_));
  // Screen records vary in length, so they are stepped through: display :0.1 takes one step.
  for (int i = 0; i < screen_number_ && it.rem; ++i) x.xcb_screen_next(&it);
  return it.data->root;
}

xcb_atom_t Connection::atom(const char* name) {
  // The 1 asks only for an existing atom: a name the display does not know gives XCB_ATOM_NONE, as
  // does a failed request.
  auto r = reply(x.xcb_intern_atom_reply(
      connection_, x.xcb_intern_atom(connection_, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

void Connection::round_trip() {
  // The display handles a client's requests in order, so this reply follows all earlier work; its
  // content is unused.
  std::free(x.xcb_get_input_focus_reply(connection_, x.xcb_get_input_focus(connection_), nullptr));
}

std::vector<xcb_window_t> Connection::children(xcb_window_t parent) {
  auto tree = reply(x.xcb_query_tree_reply(connection_, x.xcb_query_tree(connection_, parent), nullptr));
  // A failed query, for instance on a window already gone, looks the same as a window without
  // children.
  if (!tree) return {};
  const int count = x.xcb_query_tree_children_length(tree.get());
  std::vector<xcb_window_t> out(static_cast<std::size_t>(count > 0 ? count : 0));
  if (!out.empty()) std::memcpy(out.data(), x.xcb_query_tree_children(tree.get()), out.size() * sizeof(xcb_window_t));
  return out;
}

int Connection::bits_per_pixel(std::uint8_t depth) const {
  const xcb_setup_t* setup = x.xcb_get_setup(connection_);
  const xcb_format_t* formats = x.xcb_setup_pixmap_formats(setup);
  for (int i = 0; i < x.xcb_setup_pixmap_formats_length(setup); ++i)
    if (formats[i].depth == depth) return formats[i].bits_per_pixel;
  return 0;
}

bool Connection::least_significant_byte_first() const {
  return x.xcb_get_setup(connection_)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
}

}  // namespace kavro::x11
