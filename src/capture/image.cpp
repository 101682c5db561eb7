/*
 * Ties a picture's pixels to whatever owns their memory and tells how two pictures differ, either
 * by a 64-bit sum or by runs of rows. Copies share one owner, and its use count decides whether a
 * buffer may be written again.
 */
#include "capture/image.hpp"

#include <libdeflate.h>

#include <algorithm>

namespace kavro {

Image::Image(int width, int height, std::vector<std::uint32_t> pixels) : width_(width), height_(height) {
  auto owned = std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels));
  // Moving the shared pointer afterwards leaves the vector where it is, so this address stays
  // good.
  pixels_ = owned->data();
  owner_ = std::move(owned);
}

Image::Image(int width, int height, const std::uint32_t* pixels, std::shared_ptr<const void> owner)
    : width_(width), height_(height), pixels_(pixels), owner_(std::move(owner)) {}

Image Image::to_fill(int width, int height, std::uint32_t*& fill) {
  // Not set to zero first: every pixel is written by the caller.
  std::shared_ptr<std::uint32_t[]> buffer(new std::uint32_t[static_cast<std::size_t>(width) * height]);
  fill = buffer.get();
  Image image(width, height, fill, std::move(buffer));
  image.fillable_ = true;
  return image;
}

std::uint32_t* Image::refillable() const {
  // A count of one means this image is the sole holder; a copy elsewhere would see its pixels
  // change. The cast is allowed because to_fill allocated them as non-const.
  return fillable_ && owner_.use_count() == 1 ? const_cast<std::uint32_t*>(pixels_) : nullptr;
}

std::uint64_t fingerprint(const Image& image) {
  const auto* bytes = image.pixels();
  const std::size_t size = image.pixel_count() * sizeof(std::uint32_t);
  // The size goes into both sums: a picture of other proportions with the same bytes differs.
  const std::uint32_t shape[2] = {static_cast<std::uint32_t>(image.width()), static_cast<std::uint32_t>(image.height())};
  // 0 and 1 are the starting values of CRC-32 and Adler-32; each sum runs on from the shape into
  // the pixels.
  const std::uint32_t crc = libdeflate_crc32(libdeflate_crc32(0, shape, sizeof shape), bytes, size);
  const std::uint32_t adler = libdeflate_adler32(libdeflate_adler32(1, shape, sizeof shape), bytes, size);
  return (static_cast<std::uint64_t>(crc) << 32) | adler;
}

void changed_rows(const Image& before, const Image& after, int first, int last, std::vector<PixelArea>& runs) {
  constexpr int kJoined = 8;  // runs closer than this are one
  const int width = after.width();
  for (int y = first; y < last; ++y) {
    const std::uint32_t* now = after.pixels() + static_cast<std::size_t>(y) * width;
    // Both pictures are indexed with the width of `after`, so they must have the same size.
    if (std::equal(now, now + width, before.pixels() + static_cast<std::size_t>(y) * width)) continue;
    // With a run over rows 10 and 11, which ends at 12, a change in row 19 is 7 away and stretches
    // the run to height 10; one in row 20 is 8 away and starts a new run.
    if (!runs.empty() && y - (runs.back().y + runs.back().height) < kJoined) runs.back().height = y + 1 - runs.back().y;
    else runs.push_back({0, y, width, 1});
  }
}

std::vector<PixelArea> changed_rows(const Image& before, const Image& after) {
  std::vector<PixelArea> runs;
  changed_rows(before, after, 0, after.height(), runs);
  return runs;
}

}  // namespace kavro
