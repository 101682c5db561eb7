// Scaling down with libyuv's box filter: each pixel of the smaller picture is the average of the
// area it covers, so thin lines and text stay as they are instead of flickering in and out, and
// libyuv does it with the processor's vector instructions.
#include <libyuv/scale_argb.h>

#include <algorithm>

#include "capture/image.hpp"

namespace kavro {

int scaled_height(int width, int height, int to_width) {
  if (width <= 0) return height;
  return std::max(1, static_cast<int>((static_cast<long long>(height) * to_width + width / 2) / width));
}

Image scaled_to_width(const Image& image, int max_width) {
  if (image.width() <= max_width || max_width <= 0) return image;
  const int height = scaled_height(image.width(), image.height(), max_width);
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(max_width, height, to);
  // libyuv's ARGB is an Image's layout: B, G, R and a fourth byte in memory.
  libyuv::ARGBScale(reinterpret_cast<const std::uint8_t*>(image.pixels()), image.width() * 4, image.width(),
                    image.height(), reinterpret_cast<std::uint8_t*>(to), max_width * 4, max_width, height,
                    libyuv::kFilterBox);
  return out;
}

}  // namespace kavro
