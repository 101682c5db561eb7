#pragma once
// What the stub's window shows, as filled rectangles in drawing order: each system's window only
// fills them (stub_window_*.cpp).
#include <cstdint>
#include <vector>

#include "stub_simulator.hpp"

namespace kavro::stub {

struct FilledRect {
  int left, top, width, height;
  std::uint32_t rgb;  // 0xRRGGBB
};

// The window's size for a screen: the TV screen scaled, and the on-screen remote beside it.
inline constexpr int kRemotePanelWidth = 240;
int window_width(const StubScreen& screen);
int window_height(const StubScreen& screen);

// The picture at this moment (a launch animation moves with time).
std::vector<FilledRect> screen_picture(const StubScreen& screen);
// Whether the picture still changes by itself (a launch animation runs).
bool animating(const StubScreen& screen);

}  // namespace kavro::stub
