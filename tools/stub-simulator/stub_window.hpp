#pragma once
// The stub's window: what its screen shows (StubScreen), drawn for screenshots to look at. On
// Linux an X window (stub_window_linux.cpp); elsewhere none yet.
#include <string>

#include "stub_simulator.hpp"

namespace kavro::stub {

// Opens the window and keeps it up to date on a thread of its own until the process ends.
// False, with the reason, where no window can be shown.
bool open_window(StubState& state, std::string& why_not);

// The window's size for a screen: the TV screen scaled, and the on-screen remote beside it.
inline constexpr int kRemotePanelWidth = 240;
inline int window_width(const StubScreen& s) {
  return static_cast<int>(s.width * s.scale) + (s.remote_visible ? kRemotePanelWidth : 0);
}
inline int window_height(const StubScreen& s) { return static_cast<int>(s.height * s.scale); }

}  // namespace kavro::stub
