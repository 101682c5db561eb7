#pragma once
// A connection to an X display as the window captures use it (Linux): the display's extensions
// that a capture uses where the display and the installed libraries have them, its pixel format,
// and the small requests with their replies.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/x11/xcb_library.hpp"

namespace kavro::x11 {

// A reply that libxcb allocated.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw, &std::free);
}

class Connection {
 public:
  // Connects to the display DISPLAY names; throws CaptureError with what to do when it cannot.
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  const Xcb& x;
  xcb_connection_t* c() const { return connection_; }
  const std::string& name() const { return display_; }
  bool broken() const { return x.xcb_connection_has_error(connection_) != 0; }
  bool on(const char* display) const { return display && display_ == display; }

  xcb_window_t root() const;
  xcb_atom_t atom(const char* name);
  std::vector<xcb_window_t> children(xcb_window_t parent);
  // Returns once the display has done what was asked so far; what it reported until then has come.
  void round_trip();
  // The bits a pixel of this depth takes in a picture (0: none the display knows).
  int bits_per_pixel(std::uint8_t depth) const;
  bool least_significant_byte_first() const;

  // The extensions a capture uses; null where the display or the libraries lack one.
  const XcbComposite* composite = nullptr;
  const XcbDamage* damage = nullptr;
  std::uint8_t damage_notify = 0;  // the event code of Damage's notification
  const XcbShm* shm = nullptr;

  // One capture at a time uses the connection.
  std::mutex in_use;
  // While a capture waits for the display: since when (steady clock, in nanoseconds; 0: none).
  // A display that leaves a capture waiting past the bound is not asked again until it answers.
  std::atomic<long long> waiting_since{0};

 private:
  std::string display_;
  int screen_number_ = 0;
  xcb_connection_t* connection_ = nullptr;
};

}  // namespace kavro::x11
