#include "stub_drawing.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

namespace kavro::stub {

namespace {

std::uint32_t app_colour(const std::string& id) {
  const std::size_t h = std::hash<std::string>{}(id);
  return 0x404040u | static_cast<std::uint32_t>(h & 0x7F7F7Fu);
}

}  // namespace

int window_width(const StubScreen& s) {
  return static_cast<int>(s.width * s.scale) + (s.remote_visible ? kRemotePanelWidth : 0);
}
int window_height(const StubScreen& s) { return static_cast<int>(s.height * s.scale); }

bool animating(const StubScreen& s) {
  return !s.launched_app.empty() &&
         std::chrono::steady_clock::now() - s.launched_at < kLaunchAnimation + std::chrono::milliseconds(100);
}

std::vector<FilledRect> screen_picture(const StubScreen& s) {
  std::vector<FilledRect> out;
  const int tv_width = static_cast<int>(s.width * s.scale);
  const int tv_height = static_cast<int>(s.height * s.scale);
  if (!s.launched_app.empty()) {
    // A launched app fills the screen with its colour; its white mark slides in from the right and
    // comes to rest in the middle.
    out.push_back({0, 0, tv_width, tv_height, app_colour(s.launched_app)});
    const double done = std::min(1.0, std::chrono::duration<double>(std::chrono::steady_clock::now() - s.launched_at) /
                                          std::chrono::duration<double>(kLaunchAnimation));
    const int left = tv_width / 2 - tv_width / 10 + static_cast<int>((1.0 - done) * tv_width / 2);
    out.push_back({left, tv_height / 2 - tv_height / 20, tv_width / 5, tv_height / 10, 0xFFFFFF});
  } else {
    out.push_back({0, 0, tv_width, tv_height, 0x101830});
    const int gap = tv_width / 40;
    const int tile_width = (tv_width - gap * (kTileColumns + 1)) / kTileColumns;
    const int tile_height = (tv_height - gap * (kTileRows + 1)) / kTileRows;
    for (int row = 0; row < kTileRows; ++row)
      for (int column = 0; column < kTileColumns; ++column) {
        const int left = gap + column * (tile_width + gap);
        const int top = gap + row * (tile_height + gap);
        const bool focused = column == s.focus_column && row == s.focus_row;
        if (focused) out.push_back({left - gap / 2, top - gap / 2, tile_width + gap, tile_height + gap, 0xFFD400});
        out.push_back({left, top, tile_width, tile_height, focused ? 0x5A6A90u : 0x3A4660u});
      }
  }
  if (s.remote_visible) {
    out.push_back({tv_width, 0, kRemotePanelWidth, tv_height, 0x202020});
    for (int i = 0; i < 12; ++i) out.push_back({tv_width + 40 + (i % 3) * 60, 40 + (i / 3) * 60, 40, 40, 0x808080});
  }
  return out;
}

}  // namespace kavro::stub
