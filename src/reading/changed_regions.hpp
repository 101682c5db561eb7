#pragma once
// Where a screen changed between two pictures, as an agent wants to hear it: a few rectangles,
// each one thing that changed (a tile that lost the focus, the one that got it, a line of text),
// not every pixel.
#include <cstdint>
#include <vector>

#include "capture/image.hpp"

namespace kavro {

// The most regions an answer names; more are merged, the nearest first.
inline constexpr int kMostRegions = 8;

// Where `after` differs from `before` (the same size): the bounding boxes of the changed pixels,
// those a few pixels apart taken as one. Rows outside [first_row, last_row) are not looked at
// (a capture that knows which rows changed says so).
std::vector<PixelArea> changed_regions(const Image& before, const Image& after, int first_row = 0,
                                       int last_row = 1 << 30, int most = kMostRegions);

// The same, of two pictures of one size of other values (grey bytes, a picture's block sums).
std::vector<PixelArea> changed_regions(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                                       int width, int height, int most = kMostRegions);
std::vector<PixelArea> changed_regions(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after,
                                       int width, int height, int most = kMostRegions);

// A box on a picture of `from_width` wide, on the same picture scaled to `to_width` (rounded
// outwards).
PixelArea scaled_box(const PixelArea& box, int from_width, int to_width);

}  // namespace kavro
