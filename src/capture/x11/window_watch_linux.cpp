/*
 * Keeps a record for each watched window and turns the display's events into what must be read
 * again. watch begins or finds a record, take_events adds drawn rectangles to it or marks it
 * whole, and take_drawn hands the result over and starts the next round. The rectangles are in the
 * top-level window's coordinates until take_drawn moves them into the picture's. Redirection times
 * live in a map of their own, so they outlast a record that is dropped to make room.
 */
#include "capture/x11/window_watch.hpp"

#include <algorithm>

namespace kavro::x11 {

namespace {

// Beyond this many drawn rectangles, or this share of the picture, the picture is read whole.
constexpr std::size_t kMostAreas = 32;
constexpr double kMostShare = 0.5;

}  // namespace

WindowWatch::~WindowWatch() {
  // Damage objects and redirections go with the connection.
}

void WindowWatch::take_events() {
  const Xcb& x = connection_.x;
  while (xcb_generic_event_t* event = x.xcb_poll_for_event(connection_.c())) {
    // The top bit only tells that another client sent the event, so it is masked off before
    // comparing.
    const std::uint8_t type = event->response_type & 0x7F;
    if (connection_.damage && type == connection_.damage_notify) {
      const auto* notify = reinterpret_cast<const xcb_damage_notify_event_t*>(event);
      for (auto& [top, watched] : watched_)
        if (watched.damage == notify->damage) {
          // The list stops at 32 rectangles; the next one marks the window whole instead, which
          // bounds the memory used between two captures.
          if (watched.drawn.size() < kMostAreas) watched.drawn.push_back(notify->area);
          else watched.whole = true;
        }
    } else if (type == XCB_DESTROY_NOTIFY) {
      ++desktop_changes_;
      forget(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
    } else if (type == XCB_CREATE_NOTIFY || type == XCB_REPARENT_NOTIFY || type == XCB_GRAVITY_NOTIFY ||
               type == XCB_CIRCULATE_NOTIFY) {
      ++desktop_changes_;
    } else if (type == XCB_CONFIGURE_NOTIFY || type == XCB_UNMAP_NOTIFY || type == XCB_MAP_NOTIFY) {
      // A watched top-level window can report one change twice, through itself and through the
      // root, so the count tells that something changed, not how often.
      ++desktop_changes_;
      const xcb_window_t window = type == XCB_CONFIGURE_NOTIFY ? reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window
                                  : type == XCB_UNMAP_NOTIFY  ? reinterpret_cast<const xcb_unmap_notify_event_t*>(event)->window
                                                              : reinterpret_cast<const xcb_map_notify_event_t*>(event)->window;
      // A change to either the frame or the window inside it can shift or resize the picture, so
      // both ids are compared.
      for (auto& [top, watched] : watched_)
        if (top == window || watched.where.window == window) watched.whole = true;
    }
    std::free(event);  // errors of requests nobody checked come here too
  }
}

void WindowWatch::watch_desktop() {
  if (desktop_watched_) return;
  const std::uint32_t substructure = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // This sets the connection's whole event mask on the root, replacing whatever it had selected
  // there before; other clients' masks are not touched.
  connection_.x.xcb_change_window_attributes(connection_.c(), connection_.root(), XCB_CW_EVENT_MASK, &substructure);
  desktop_watched_ = true;
}

void WindowWatch::stop_watching_desktop() {
  if (!desktop_watched_) return;
  const std::uint32_t nothing = 0;
  connection_.x.xcb_change_window_attributes(connection_.c(), connection_.root(), XCB_CW_EVENT_MASK, &nothing);
  desktop_watched_ = false;
}

// Matches the frame's id as well as the inner window's, so the end of either drops the record.
// References that watch returned for it are invalid afterwards.
void WindowWatch::forget(xcb_window_t window) {
  // The window is gone, and its Damage object and redirection with it; a new window may get its id.
  std::erase_if(watched_, [window](const auto& entry) { return entry.first == window || entry.second.where.window == window; });
  redirected_.erase(window);
}

// The reference returned stays good until its record is erased, by forget or by a later call that
// needs the room or finds another pid; adding other records does not move it.
WindowWatch::Watched& WindowWatch::watch(const Candidate& window, long long pid) {
  const Xcb& x = connection_.x;
  xcb_connection_t* c = connection_.c();
  auto it = watched_.find(window.top);
  if (it != watched_.end() && it->second.pid != pid) {
    // Another process's window with the same id: whatever was kept of it is not this one's.
    if (connection_.damage) connection_.damage->destroy(c, it->second.damage);
    watched_.erase(it);
    it = watched_.end();
  }
  if (it == watched_.end()) {
    // The record with the smallest `used` makes room: of two last used at 5 and 8, the first goes.
    // Its Damage object is destroyed too, since that window may live on.
    if (watched_.size() >= kWatchedWindows) {
      const auto oldest = std::min_element(watched_.begin(), watched_.end(),
                                           [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
      if (connection_.damage) connection_.damage->destroy(c, oldest->second.damage);
      watched_.erase(oldest);
    }
    Watched record;
    record.pid = pid;
    record.where = window;
    // Its end, its size and its place are reported from now on, for the frame and the window in it.
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    x.xcb_change_window_attributes(c, window.top, XCB_CW_EVENT_MASK, &structure);
    if (window.window != window.top) x.xcb_change_window_attributes(c, window.window, XCB_CW_EVENT_MASK, &structure);
    if (connection_.damage) {
      record.damage = x.xcb_generate_id(c);
      // At this level the display reports only area that is not yet in the damage region, so the
      // same pixels are reported again only after the region has been subtracted.
      connection_.damage->create(c, record.damage, window.top, XCB_DAMAGE_REPORT_LEVEL_DELTA_RECTANGLES);
    }
    // A window whose record was dropped for room is still redirected and keeps its first time
    // here. In automatic mode the display goes on drawing the window on the screen itself.
    if (connection_.composite && !redirected_.count(window.top)) {
      xcb_generic_error_t* error = x.xcb_request_check(
          c, connection_.composite->redirect_window_checked(c, window.top, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
      if (!error) redirected_.emplace(window.top, Clock::now());
      std::free(error);
    }
    it = watched_.emplace(window.top, std::move(record)).first;
  }
  it->second.used = ++uses_;
  if (!connection_.damage) it->second.whole = true;  // nothing says what it drew
  return it->second;
}

std::optional<Clock::time_point> WindowWatch::redirected_at(xcb_window_t top) const {
  const auto it = redirected_.find(top);
  if (it == redirected_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<Area>> WindowWatch::take_drawn(Watched& watched, const Candidate& window) {
  // Compared before `where` is overwritten below. A new record has an empty last picture and
  // starts whole, so its first read is always of everything.
  const bool whole = watched.whole || watched.where != window || watched.last.width() != window.width ||
                     watched.last.height() != window.height;
  std::vector<xcb_rectangle_t> drawn = std::move(watched.drawn);
  watched.drawn.clear();
  // With Damage the mark is cleared for the next round; without it, it stays set, as no rectangles
  // will ever come.
  watched.whole = !connection_.damage;
  watched.where = window;
  if (whole) return std::nullopt;
  std::vector<Area> areas;
  double share = 0;
  for (const xcb_rectangle_t& r : drawn) {
    // From the top-level window's pixels to the picture's, within it.
    const int left = std::max(0, r.x - window.x), top = std::max(0, r.y - window.y);
    // With the window at (4, 24) in its frame, a rectangle at (0, 0) of 100 by 50 ends at 96 and
    // 26, and its start is held at 0: the area is 96 by 26. One that lies wholly on the frame ends
    // up empty and is skipped.
    const int right = std::min(window.width, r.x + r.width - window.x);
    const int bottom = std::min(window.height, r.y + r.height - window.y);
    if (right <= left || bottom <= top) continue;
    areas.push_back({left, top, right - left, bottom - top});
    // Overlapping rectangles are counted each time, so the sum can exceed the area really drawn;
    // that only makes a whole read more likely.
    share += static_cast<double>(right - left) * (bottom - top) / (static_cast<double>(window.width) * window.height);
  }
  if (share > kMostShare) return std::nullopt;
  // An empty list means that nothing in the picture changed, unlike the empty optional, which asks
  // for a whole read.
  return areas;
}

}  // namespace kavro::x11
