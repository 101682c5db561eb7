/*
 * Finds the windows of one process among the root window's children and describes each as a
 * Candidate. windows_of compares the pid property of a top-level window first and looks inside
 * only when that fails, so a top-level window gives at most one result. The window found goes to
 * add, which asks for its kind, size and place and drops it when an answer is missing.
 */
#include "capture/x11/window_search.hpp"

#include <optional>

namespace kavro::x11 {

namespace {

// How deep under a top-level window (a window manager's frame) the application's window is looked
// for: some managers put a window of their own between the frame and the application's.
constexpr int kFrameDepth = 3;

std::optional<long long> owner(Connection& connection, xcb_window_t window, xcb_atom_t pid_atom) {
  const Xcb& x = connection.x;
  // With no atom there is no property to ask for; the empty result equals no pid, so the window
  // counts as not the process's.
  if (pid_atom == XCB_ATOM_NONE) return std::nullopt;
  auto property = reply(x.xcb_get_property_reply(
      connection.c(), x.xcb_get_property(connection.c(), 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  // The length is in bytes, so one 32-bit value makes 4. A window without the property answers
  // with format 0 and is turned away here.
  if (!property || property->format != 32 || x.xcb_get_property_value_length(property.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(x.xcb_get_property_value(property.get()));
}

// The first window of the process under `parent`, searched `depth` levels down.
std::optional<xcb_window_t> owned_below(Connection& connection, xcb_window_t parent, xcb_atom_t pid_atom, long long pid,
                                        int depth) {
  const std::vector<xcb_window_t> inner = connection.children(parent);
  // All children of one level are compared before any is entered, so a shallower window wins over
  // a deeper one.
  for (xcb_window_t child : inner)
    if (owner(connection, child, pid_atom) == pid) return child;
  if (depth > 1)
    for (xcb_window_t child : inner)
      if (const auto found = owned_below(connection, child, pid_atom, pid, depth - 1)) return found;
  return std::nullopt;
}

void add(Connection& connection, xcb_window_t top, xcb_window_t window, std::vector<Candidate>& found) {
  const Xcb& x = connection.x;
  xcb_connection_t* c = connection.c();
  auto attributes = reply(x.xcb_get_window_attributes_reply(c, x.xcb_get_window_attributes(c, window), nullptr));
  auto geometry = reply(x.xcb_get_geometry_reply(c, x.xcb_get_geometry(c, window), nullptr));
  // A window may end between the search and these requests, which leaves a reply empty. An
  // input-only window has no pixels to capture.
  if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) return;
  int left = 0, top_edge = 0;
  if (window != top) {
    // The window's own corner (0, 0) expressed in the top-level window: behind a 4-pixel border
    // and a 24-pixel title bar it gives 4 and 24.
    auto place = reply(x.xcb_translate_coordinates_reply(c, x.xcb_translate_coordinates(c, window, top, 0, 0), nullptr));
    if (!place) return;
    left = place->dst_x;
    top_edge = place->dst_y;
  }
  found.push_back({top, window, left, top_edge, geometry->width, geometry->height,
                   attributes->map_state == XCB_MAP_STATE_VIEWABLE});
}

}  // namespace

std::vector<Candidate> windows_of(Connection& connection, long long pid) {
  const xcb_atom_t pid_atom = connection.atom("_NET_WM_PID");
  std::vector<Candidate> found;
  for (xcb_window_t top : connection.children(connection.root())) {
    if (owner(connection, top, pid_atom) == pid) add(connection, top, top, found);
    else if (const auto inner = owned_below(connection, top, pid_atom, pid, kFrameDepth)) add(connection, top, *inner, found);
  }
  return found;
}

}  // namespace kavro::x11
