/*
 * Keeps one display connection for the captures, replaces it when it no longer fits, quiets it
 * between captures and tells when it holds somebody up. The mutex guards the pointer and the name
 * being connected to, and is released before anything is asked of the display, so stalled() can
 * answer while another worker waits. Waits are known by their start times, where 0 means that
 * nobody waits.
 */
#include "capture/display_link.hpp"

#include <cstdlib>

#include "logging/logger.hpp"

namespace kavro {

std::string not_answering(const std::string& display) {
  return "The X display " + display + " did not answer within " + std::to_string(kCaptureAnswerBound.count() / 1000) +
         " seconds: it may be stopped or overloaded. Try again in a moment; if it stays so, check the display the "
         "simulator runs on.";
}

std::shared_ptr<KeptDisplay> WindowCapture::Kept::current(bool afresh) {
  const char* wanted = std::getenv("DISPLAY");
  {
    std::lock_guard lock(mutex);
    if (!afresh && display && !display->connection.broken() && display->connection.on(wanted)) return display;
    connecting_to = wanted ? wanted : "";
  }
  connecting_since = now_ns();
  // Clears the start time on every way out, also when connecting throws; a time left behind would
  // have stalled() report this display once the bound had passed.
  struct Done {
    std::atomic<long long>& since;
    ~Done() { since = 0; }
  } done{connecting_since};
  auto made = std::make_shared<KeptDisplay>();
  const x11::Connection& c = made->connection;
  get_logger("WindowCapture")
      .info("Connected to the X display " + c.name() + ": " + (c.composite ? "Composite" : "no Composite") + ", " +
            (c.damage ? "Damage" : "no Damage") + ", " +
            (c.shm ? "pictures through shared memory" : "pictures through the socket"));
  std::lock_guard lock(mutex);
  display = made;
  return made;
}

void WindowCapture::Kept::rest() {
  std::shared_ptr<KeptDisplay> current;
  {
    // The copied pointer keeps the connection alive even if current() puts another in its place
    // meanwhile.
    std::lock_guard lock(mutex);
    current = display;
  }
  if (!current || current->connection.broken()) return;
  // Left out while a capture has the display (it plans the rest anew when it ends), and never a
  // second worker waiting for a display that stopped.
  const DisplayUse use(current->connection, std::try_to_lock);
  if (!use.owns()) return;
  // The order matters: the round trip has the server handle the stop, so the reports sent before
  // it have arrived when take_events collects them.
  current->watch.stop_watching_desktop();
  current->connection.round_trip();
  current->watch.take_events();
  current->last_search.reset();  // nothing says any more whether it still holds
}

std::optional<std::string> WindowCapture::Kept::stalled() {
  const long long bound = std::chrono::duration_cast<std::chrono::nanoseconds>(kCaptureAnswerBound).count();
  const long long now = now_ns();
  std::lock_guard lock(mutex);
  // The start is read once, so the zero test and the subtraction see the same value though another
  // thread may clear it.
  if (const long long since = connecting_since; since && now - since > bound) return not_answering(connecting_to);
  if (display)
    if (const long long since = display->connection.waiting_since; since && now - since > bound)
      return not_answering(display->connection.name());
  return std::nullopt;
}

}  // namespace kavro
