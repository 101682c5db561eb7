/*
 * Reduces frames to one 32-bit sum per block of pixels and keeps the newest few, oldest dropped
 * first, so that a later frame can be compared with one of them by fingerprint. A frame must have
 * been remembered before changes since it can be told. One mutex guards the kept sums and the last
 * changed regions, and is released while sums are computed.
 */
#include "reading/screen_history.hpp"

#include <algorithm>

#include "reading/changed_regions.hpp"

namespace kavro {

namespace {

constexpr int kLookBlock = 8;
// The pictures remembered: the last few answers' (150 KB each at 2160x1080).
constexpr std::size_t kLooks = 8;

}  // namespace

ScreenHistory::Look ScreenHistory::look_of(const Frame& frame) {
  const Image& image = frame.image;
  // Rounded up, so a partial block at the edge has its own sum: a width of 100 gives 13 columns.
  const int columns = (image.width() + kLookBlock - 1) / kLookBlock, rows = (image.height() + kLookBlock - 1) / kLookBlock;
  Look look{frame.fingerprint, image.width(), image.height(),
            std::vector<std::uint32_t>(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows))};
  for (int y = 0; y < image.height(); ++y) {
    const std::uint32_t* row = image.pixels() + static_cast<std::size_t>(y) * image.width();
    std::uint32_t* sums = look.sums.data() + static_cast<std::size_t>(y / kLookBlock) * columns;
    // Each channel in its own bits: any change of a pixel changes its block's sum. A block's
    // channels are summed apart, in registers, and weighted once (the same sum modulo 2^32).
    for (int x0 = 0; x0 < image.width(); x0 += kLookBlock) {
      const int end = std::min(x0 + kLookBlock, image.width());
      std::uint32_t blue = 0, green = 0, red = 0;
      for (int x = x0; x < end; ++x) {
        // The top eight bits of a pixel are left out, so a change there alone goes unseen.
        blue += row[x] & 0xFF;
        green += (row[x] >> 8) & 0xFF;
        red += (row[x] >> 16) & 0xFF;
      }
      sums[x0 / kLookBlock] += blue + green * 4099 + red * 16785407u;
    }
  }
  return look;
}

void ScreenHistory::remember(const Frame& frame) {
  {
    std::lock_guard lock(mutex_);
    for (const Look& look : looks_)
      if (look.fingerprint == frame.fingerprint) return;
  }
  // Summed without the lock, so other callers need not wait for a whole picture.
  Look look = look_of(frame);
  std::lock_guard lock(mutex_);
  looks_.push_back(std::move(look));
  if (looks_.size() > kLooks) looks_.pop_front();
}

std::optional<std::vector<PixelArea>> ScreenHistory::changed_since(std::uint64_t fingerprint, const Frame& now) const {
  // A copy, because the look may be dropped once the lock is released.
  std::vector<std::uint32_t> before;
  {
    std::lock_guard lock(mutex_);
    for (const Look& look : looks_)
      if (look.fingerprint == fingerprint && look.width == now.image.width() && look.height == now.image.height())
        before = look.sums;
  }
  if (before.empty()) return std::nullopt;
  // An empty list means known and unchanged, unlike nullopt.
  if (fingerprint == now.fingerprint) return std::vector<PixelArea>{};
  const Look after = look_of(now);
  const int columns = (after.width + kLookBlock - 1) / kLookBlock, rows = (after.height + kLookBlock - 1) / kLookBlock;
  // Each block counts as one pixel here, so regions up to 6 blocks (48 pixels) apart are joined.
  std::vector<PixelArea> regions = changed_regions(before, after.sums, columns, rows);
  for (PixelArea& r : regions) {
    r = {r.x * kLookBlock, r.y * kLookBlock, r.width * kLookBlock, r.height * kLookBlock};
    // Cuts off what a partial edge block adds: at width 100, a region at x 96 becomes 4 wide.
    r.width = std::min(r.width, after.width - r.x);
    r.height = std::min(r.height, after.height - r.y);
  }
  return regions;
}

void ScreenHistory::set_last_changed(Changed changed) {
  std::lock_guard lock(mutex_);
  last_changed_ = std::move(changed);
}

std::optional<ScreenHistory::Changed> ScreenHistory::last_changed() const {
  std::lock_guard lock(mutex_);
  return last_changed_;
}

}  // namespace kavro
