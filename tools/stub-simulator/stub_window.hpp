#pragma once
// The stub's window: what its screen shows (StubScreen), drawn for screenshots to look at. On
// Linux an X window (stub_window_linux.cpp), on Windows a GDI window (stub_window_windows.cpp);
// on the portable path (macOS) none.
#include <memory>
#include <string>

#include "stub_simulator.hpp"

namespace kavro::stub {

// Opens the window and keeps it up to date on a thread of its own until the process ends (the
// thread shares the state, which thus outlives the server). False, with the reason, where no
// window can be shown.
bool open_window(std::shared_ptr<StubState> state, std::string& why_not);

}  // namespace kavro::stub
