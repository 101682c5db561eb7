// Scaling down, exactly: a flat colour stays the same colour, and so does every row that did not
// change. Bilinear filtering alone would skip pixels once the picture shrinks by more than half
// (thin lines and text would flicker in and out), so the picture is halved first while it is
// more than twice too wide, each two-by-two block averaged (an exact box filter). The last step,
// by a factor between one half and one, is bilinear, where every pixel still counts: rows are
// blended with libyuv (exact), columns here, on two colours at a time in one word (libyuv's own
// filter for whole pixels weighs its two pixels by 127 in 128: a flat white came out 253). Each
// row of a step depends on two rows of the step before, so the rows that changed can be made
// again alone, exactly as the whole picture makes them.
#include <libyuv/planar_functions.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <memory>
#include <vector>

#include "capture/image.hpp"

namespace kavro {

namespace {

// libyuv's ARGB is an Image's layout: B, G, R and a fourth byte in memory.
const std::uint8_t* bytes(const Image& image) { return reinterpret_cast<const std::uint8_t*>(image.pixels()); }

std::uint8_t* bytes(std::uint32_t* pixels) { return reinterpret_cast<std::uint8_t*>(pixels); }

// Where a pixel of the smaller picture takes its value from, in the larger one (centres
// aligned): the first of two neighbours, and the second's weight out of 256.
struct Tap {
  int first;
  unsigned weight;
};
Tap tap(int index, int from_size, int to_size) {
  const long long position = ((2LL * index + 1) * from_size * 256) / (2LL * to_size) - 128;  // in 1/256
  if (position <= 0) return {0, 0};
  const int first = static_cast<int>(position >> 8);
  if (first >= from_size - 1) return {from_size - 1, 0};
  return {first, static_cast<unsigned>(position & 255)};
}

// Two pixels blended, each colour on its own: (a * (256 - w) + b * w + 128) / 256. Red and blue
// share one word, green and the fourth byte another; no field overflows into its neighbour. (The
// same sums as ColumnBlend's vector form.)
inline std::uint32_t blend(std::uint32_t a, std::uint32_t b, unsigned weight) {
  const unsigned keep = 256 - weight;
  const std::uint32_t rb = ((a & 0x00FF00FF) * keep + (b & 0x00FF00FF) * weight + 0x00800080) >> 8;
  const std::uint32_t gx = (((a >> 8) & 0x00FF00FF) * keep + ((b >> 8) & 0x00FF00FF) * weight + 0x00800080) & 0xFF00FF00;
  return (rb & 0x00FF00FF) | gx;
}

// Rows [first, last) of the picture halved: each pixel the rounded average of a two-by-two block
// (a last odd row or column is left out).
void halve_rows(const Image& from, std::uint32_t* to, int first, int last) {
  const int width = from.width() / 2;
  for (int y = first; y < last; ++y) {
    const std::uint32_t* a = from.pixels() + static_cast<std::size_t>(2 * y) * from.width();
    const std::uint32_t* b = a + from.width();
    std::uint32_t* out = to + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p[4] = {a[2 * x], a[2 * x + 1], b[2 * x], b[2 * x + 1]};
      std::uint32_t rb = 0x00020002, gx = 0x00020002;
      for (std::uint32_t q : p) {
        rb += q & 0x00FF00FF;
        gx += (q >> 8) & 0x00FF00FF;
      }
      out[x] = ((rb >> 2) & 0x00FF00FF) | ((gx << 6) & 0xFF00FF00);
    }
  }
}

Image halved(const Image& from) {
  std::uint32_t* to = nullptr;
  Image out = Image::to_fill(from.width() / 2, from.height() / 2, to);
  halve_rows(from, to, 0, out.height());
  return out;
}

// The columns of a row blended: out[x] from source[first] and source[first + 1] by the tap's
// weight (a tap at the last pixel reads the pair before it, with the whole weight on its second).
class ColumnBlend {
 public:
  ColumnBlend(int from_width, int to_width) : columns_(static_cast<std::size_t>(to_width)) {
    for (int x = 0; x < to_width; ++x) {
      Tap c = tap(x, from_width, to_width);
      if (c.first >= from_width - 1 && from_width > 1) c = {from_width - 2, 256};
      columns_[static_cast<std::size_t>(x)] = c;
    }
#if defined(__SSE2__)
    // Each colour in a 16-bit lane, two pixels a step: a * (256 - w) + b * w fits in 16 bits.
    for (std::size_t x = 0; x + 2 <= columns_.size(); x += 2) {
      const auto k0 = static_cast<short>(256 - columns_[x].weight), w0 = static_cast<short>(columns_[x].weight);
      const auto k1 = static_cast<short>(256 - columns_[x + 1].weight), w1 = static_cast<short>(columns_[x + 1].weight);
      weights_.push_back({_mm_set_epi16(w0, w0, w0, w0, k0, k0, k0, k0), _mm_set_epi16(w1, w1, w1, w1, k1, k1, k1, k1)});
    }
#endif
  }

  void row(const std::uint32_t* source, std::uint32_t* out) const {
    std::size_t x = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi16(128);
    for (const Pair& pair : weights_) {
      const __m128i p0 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + columns_[x].first)), zero);
      const __m128i p1 = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + columns_[x + 1].first)), zero);
      const __m128i m0 = _mm_mullo_epi16(p0, pair.first);
      const __m128i m1 = _mm_mullo_epi16(p1, pair.second);
      const __m128i s0 = _mm_add_epi16(_mm_add_epi16(m0, _mm_srli_si128(m0, 8)), half);
      const __m128i s1 = _mm_add_epi16(_mm_add_epi16(m1, _mm_srli_si128(m1, 8)), half);
      const __m128i both = _mm_unpacklo_epi64(_mm_srli_epi16(s0, 8), _mm_srli_epi16(s1, 8));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(both, both));
      x += 2;
    }
#endif
    for (; x < columns_.size(); ++x)
      out[x] = blend(source[columns_[x].first], source[columns_[x].first + 1], columns_[x].weight);
  }

 private:
  std::vector<Tap> columns_;
#if defined(__SSE2__)
  struct Pair {
    __m128i first, second;
  };
  std::vector<Pair> weights_;
#endif
};

// Rows [first, last) of the bilinear step from `from` into `to` (width x height).
void bilinear_rows(const Image& from, std::uint32_t* to, int width, int height, int first, int last) {
  const ColumnBlend columns(from.width(), width);
  std::vector<std::uint32_t> row(static_cast<std::size_t>(from.width()));
  for (int y = first; y < last; ++y) {
    const Tap r = tap(y, from.height(), height);
    const std::uint32_t* source = from.pixels() + static_cast<std::size_t>(r.first) * from.width();
    if (r.weight) {
      libyuv::ARGBInterpolate(bytes(from) + static_cast<std::size_t>(r.first) * from.width() * 4, from.width() * 4,
                              bytes(from) + static_cast<std::size_t>(r.first + 1) * from.width() * 4, from.width() * 4,
                              bytes(row.data()), from.width() * 4, from.width(), 1, static_cast<int>(r.weight));
      source = row.data();
    }
    columns.row(source, to + static_cast<std::size_t>(y) * width);
  }
}

// The rows of a step's result that depend on rows [first, last) of the step's source.
std::pair<int, int> rows_touched(int first, int last, int from_height, int to_height) {
  int low = to_height, high = 0;
  // A result row reads source rows tap.first and tap.first + 1: a short search from the estimate.
  const int estimate = static_cast<int>((static_cast<long long>(first) * to_height) / std::max(1, from_height));
  for (int y = std::max(0, estimate - 2); y < to_height; ++y) {
    const Tap t = tap(y, from_height, to_height);
    if (t.first >= last) break;
    if (t.first + (t.weight ? 1 : 0) >= first) {
      low = std::min(low, y);
      high = y + 1;
    }
  }
  return {low, std::max(low, high)};
}

}  // namespace

int scaled_height(int width, int height, int to_width) {
  if (width <= 0) return height;
  return std::max(1, static_cast<int>((static_cast<long long>(height) * to_width + width / 2) / width));
}

ScaledSteps scale_to_width(const Image& image, int max_width) {
  ScaledSteps steps;
  if (image.width() <= max_width || max_width <= 0) {
    steps.result = image;
    return steps;
  }
  const int height = scaled_height(image.width(), image.height(), max_width);
  Image step = image;
  while (step.width() >= 2 * max_width && step.height() >= 2 * height) {
    step = halved(step);
    steps.halved.push_back(step);
  }
  if (step.width() == max_width && step.height() == height) {
    steps.result = step;
    return steps;
  }
  std::uint32_t* to = nullptr;
  steps.result = Image::to_fill(max_width, height, to);
  bilinear_rows(step, to, max_width, height, 0, height);
  return steps;
}

Image scaled_to_width(const Image& image, int max_width) { return scale_to_width(image, max_width).result; }

ScaledSteps rescale_rows(const Image& image, const ScaledSteps& before, int first, int last, ScaledSpare spare) {
  if (before.halved.empty() && before.result.width() == image.width())  // not scaled
    return {{}, image, RowsChanged{before.result.pixels(), first, last}};
  ScaledSteps steps;
  const Image* source = &image;
  for (const Image& old : before.halved) {
    // Each halved row is the average of two rows of the step before.
    const int from = first / 2, to_row = std::min(old.height(), (last + 1) / 2);
    std::uint32_t* fill = nullptr;
    Image next = Image::to_fill(old.width(), old.height(), fill);
    std::copy(old.pixels(), old.pixels() + old.pixel_count(), fill);
    if (to_row > from) halve_rows(*source, fill, from, to_row);
    steps.halved.push_back(next);
    source = &steps.halved.back();
    first = from;
    last = to_row;
  }
  const Image& old = before.result;
  const auto [low, high] = rows_touched(first, last, source->height(), old.height());
  // The rows above and below those made again are the old ones: all of them into new memory, or
  // into the spare those in which it differs from the old result.
  std::uint32_t* fill = nullptr;
  int bring_from = 0, bring_to = old.height();
  if (spare.image.width() == old.width() && spare.image.height() == old.height() && (fill = spare.image.refillable())) {
    steps.result = std::move(spare.image);
    bring_from = std::clamp(spare.first, 0, old.height());
    bring_to = std::clamp(spare.last, bring_from, old.height());
  } else {
    steps.result = Image::to_fill(old.width(), old.height(), fill);
  }
  const auto bring = [&](int from, int to) {
    if (to > from)
      std::copy(old.pixels() + static_cast<std::size_t>(from) * old.width(), old.pixels() + static_cast<std::size_t>(to) * old.width(),
                fill + static_cast<std::size_t>(from) * old.width());
  };
  bring(bring_from, std::min(bring_to, low));
  bring(std::max(bring_from, high), bring_to);
  if (high > low) bilinear_rows(*source, fill, old.width(), old.height(), low, high);
  steps.changed = RowsChanged{old.pixels(), low, high};
  return steps;
}

}  // namespace kavro
