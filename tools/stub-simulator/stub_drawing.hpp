#pragma once
// What the stub's window shows, painted into pixels (each system's window only puts them on the
// screen: stub_window_*.cpp): a menu row and a home screen of labelled tiles with the focus on
// one, or the launched app, and the on-screen remote. Where each label was drawn is told too: the
// truth that tests of reading the screen compare with.
#include <cstdint>
#include <string>
#include <vector>

#include "stub_simulator.hpp"

namespace kavro::stub {

// The window's size for a screen: the TV screen scaled, and the on-screen remote beside it.
inline constexpr int kRemotePanelWidth = 240;
int window_width(const StubScreen& screen);
int window_height(const StubScreen& screen);

// A text as drawn: the box its ink covers, in the window's pixels.
struct DrawnLabel {
  std::string text;
  std::string kind;  // "menu", "tile", "app"
  bool focused = false;
  int x = 0, y = 0, width = 0, height = 0;
};

struct StubPicture {
  int width = 0, height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row by row
  std::vector<DrawnLabel> labels;
  // The focused tile with its ring, in the window's pixels (empty off the home screen).
  struct {
    int x = 0, y = 0, width = 0, height = 0;
  } focus;
};

// The picture at this moment (a launch animation moves with time, noise changes every time).
StubPicture screen_picture(const StubScreen& screen);
// The labels and the focus alone, where screen_picture draws them (no pixels).
StubPicture screen_layout(const StubScreen& screen);
// Whether the picture still changes by itself (a launch animation runs, or noise).
bool animating(const StubScreen& screen);

}  // namespace kavro::stub
