// Scaling down with libyuv, exactly: a flat colour stays the same colour. Bilinear filtering alone
// would skip pixels once the picture shrinks by more than half (thin lines and text would flicker
// in and out), so the picture is halved first while it is more than twice too wide: libyuv halves
// by averaging each two-by-two block, an exact box filter. The last step, by a factor between one
// half and one, is bilinear, where every pixel still counts; it runs on each colour apart,
// because libyuv's bilinear filter for whole pixels weighs its two pixels by 127 in 128 (a flat
// white came out 253) while its filter for single planes is exact.
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <memory>

#include "capture/image.hpp"

namespace kavro {

namespace {

// libyuv's ARGB is an Image's layout: B, G, R and a fourth byte in memory.
const std::uint8_t* bytes(const Image& image) { return reinterpret_cast<const std::uint8_t*>(image.pixels()); }

Image halved(const Image& from) {
  const int width = from.width() / 2, height = from.height() / 2;
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(width, height, to);
  libyuv::ARGBScale(bytes(from), from.width() * 4, from.width(), from.height(), reinterpret_cast<std::uint8_t*>(to),
                    width * 4, width, height, libyuv::kFilterBox);
  return out;
}

Image bilinear(const Image& from, int width, int height) {
  const std::size_t source = from.pixel_count(), target = static_cast<std::size_t>(width) * height;
  const std::unique_ptr<std::uint8_t[]> planes(new std::uint8_t[3 * (source + target)]);
  std::uint8_t* const red = planes.get();
  std::uint8_t* const green = red + source;
  std::uint8_t* const blue = green + source;
  std::uint8_t* const scaled[3] = {blue + source, blue + source + target, blue + source + 2 * target};
  libyuv::SplitARGBPlane(bytes(from), from.width() * 4, red, from.width(), green, from.width(), blue, from.width(),
                         nullptr, 0, from.width(), from.height());
  const std::uint8_t* const colours[3] = {red, green, blue};
  for (int c = 0; c < 3; ++c)
    libyuv::ScalePlane(colours[c], from.width(), from.width(), from.height(), scaled[c], width, width, height,
                       libyuv::kFilterBilinear);
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(width, height, to);
  libyuv::MergeARGBPlane(scaled[0], width, scaled[1], width, scaled[2], width, nullptr, 0,
                         reinterpret_cast<std::uint8_t*>(to), width * 4, width, height);
  return out;
}

}  // namespace

int scaled_height(int width, int height, int to_width) {
  if (width <= 0) return height;
  return std::max(1, static_cast<int>((static_cast<long long>(height) * to_width + width / 2) / width));
}

Image scaled_to_width(const Image& image, int max_width) {
  if (image.width() <= max_width || max_width <= 0) return image;
  const int height = scaled_height(image.width(), image.height(), max_width);
  Image step = image;
  while (step.width() >= 2 * max_width && step.height() >= 2 * height) step = halved(step);
  if (step.width() == max_width && step.height() == height) return step;
  return bilinear(step, max_width, height);
}

}  // namespace kavro
