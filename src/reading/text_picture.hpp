#pragma once
// A picture made for the text engine from a capture: grey, dark text on white whatever the
// screen's own colours (light text on a dark tile, dark text inside a light focus highlight),
// scaled up when the type is small. It remembers where it came from, so that what is read on it
// is placed on the capture again.
#include <cstdint>
#include <vector>

#include "capture/image.hpp"

namespace kavro {

struct TextPicture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // 0 ink .. 255 paper, row by row
  // Where it came from: the capture's area it shows, and how much larger it is.
  PixelArea from{0, 0, 0, 0};
  double scale = 1.0;
};

// The area of `capture` prepared for reading; nothing of it when it holds no ink at all (an
// empty picture, width 0).
TextPicture prepare_for_reading(const Image& capture, PixelArea area);

// A box on the prepared picture, placed on the capture (rounded outwards, within the area).
PixelArea on_capture(const TextPicture& picture, int x, int y, int width, int height);

}  // namespace kavro
