#include "reading/text_picture.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kavro {

namespace {

// A user interface is made of flat panels (the ground, tiles, a focus highlight) with text on
// them. Around each block of the picture, the shades that cover much of it are its panels' (two
// meet at an edge); a pixel far from every one of them is ink, whichever way (light text on
// dark, dark on light). Ink covers little of any neighbourhood, so the inside of a bold stroke
// is ink too.
constexpr int kPanelBlock = 8;
constexpr int kAround = 2;      // the neighbourhood: this many blocks each way (40 pixels square)
constexpr int kShadeBins = 32;       // shades, eight greys apart
constexpr int kPanelShare = 3;  // a panel's shade covers a tenth of this many tenths of it at least
constexpr int kInk = 48;        // the least difference in grey from a panel that counts as ink

std::uint8_t grey(std::uint32_t pixel) {
  const unsigned r = (pixel >> 16) & 0xFF, g = (pixel >> 8) & 0xFF, b = pixel & 0xFF;
  return static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
}

// The grey of each pixel of the area, row by row.
std::vector<std::uint8_t> greys(const Image& capture, const PixelArea& a) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(a.width) * static_cast<std::size_t>(a.height));
  for (int y = 0; y < a.height; ++y) {
    const std::uint32_t* row = capture.pixels() + static_cast<std::size_t>(a.y + y) * capture.width() + a.x;
    std::uint8_t* to = out.data() + static_cast<std::size_t>(y) * a.width;
    for (int x = 0; x < a.width; ++x) to[x] = grey(row[x]);
  }
  return out;
}

// For each block, the panel shades around it (at most three: each covers three tenths).
struct PanelShades {
  std::array<std::uint8_t, 3> grey{};
  int count = 0;
};

std::vector<PanelShades> panel_shades(const std::vector<std::uint8_t>& g, int width, int height) {
  const int columns = (width + kPanelBlock - 1) / kPanelBlock, rows = (height + kPanelBlock - 1) / kPanelBlock;
  const auto at = [columns](int bx, int by) { return static_cast<std::size_t>(by) * columns + bx; };
  std::vector<std::array<std::uint16_t, kShadeBins>> own(static_cast<std::size_t>(columns) * rows, std::array<std::uint16_t, kShadeBins>{});
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = g.data() + static_cast<std::size_t>(y) * width;
    std::array<std::uint16_t, kShadeBins>* blocks = own.data() + at(0, y / kPanelBlock);
    for (int x = 0; x < width; ++x) ++blocks[x / kPanelBlock][row[x] * kShadeBins / 256];
  }
  // A block all of one shade (but for a few pixels) is part of a panel: a stroke of text is too
  // thin to fill one, even a large one's, so a shade is a panel's only where it fills a block.
  std::vector<std::uint32_t> uniform(own.size(), 0);
  for (std::size_t i = 0; i < own.size(); ++i)
    for (int b = 0; b < kShadeBins; ++b)
      if (own[i][b] * 16 >= kPanelBlock * kPanelBlock * 15) uniform[i] |= 7u << b >> 1;  // (and the shades beside)
  // The neighbourhood's counts: summed along the rows, then along the columns.
  std::vector<std::array<std::uint32_t, kShadeBins>> across(own.size(), std::array<std::uint32_t, kShadeBins>{});
  std::vector<std::uint32_t> uniform_across(own.size(), 0);
  for (int by = 0; by < rows; ++by)
    for (int bx = 0; bx < columns; ++bx) {
      std::array<std::uint32_t, kShadeBins>& sum = across[at(bx, by)];
      for (int n = std::max(0, bx - kAround); n <= std::min(columns - 1, bx + kAround); ++n) {
        for (int b = 0; b < kShadeBins; ++b) sum[b] += own[at(n, by)][b];
        uniform_across[at(bx, by)] |= uniform[at(n, by)];
      }
    }
  std::vector<PanelShades> shades(own.size());
  std::array<std::uint32_t, kShadeBins> sum;
  for (int by = 0; by < rows; ++by)
    for (int bx = 0; bx < columns; ++bx) {
      sum.fill(0);
      std::uint32_t filled = 0;
      for (int n = std::max(0, by - kAround); n <= std::min(rows - 1, by + kAround); ++n) {
        for (int b = 0; b < kShadeBins; ++b) sum[b] += across[at(bx, n)][b];
        filled |= uniform_across[at(bx, n)];
      }
      std::uint32_t total = 0;
      for (std::uint32_t count : sum) total += count;
      PanelShades& panel = shades[at(bx, by)];
      for (int b = 0; b < kShadeBins && panel.count < 3; ++b)
        if (sum[b] * 10 >= total * kPanelShare && (filled & (1u << b)))
          panel.grey[panel.count++] = static_cast<std::uint8_t>(b * 256 / kShadeBins + 128 / kShadeBins);
      // (A neighbourhood of many shades, a photo say, has none: its most common is taken.)
      if (panel.count == 0) {
        const auto most = std::max_element(sum.begin(), sum.end()) - sum.begin();
        panel.grey[panel.count++] = static_cast<std::uint8_t>(most * 256 / kShadeBins + 128 / kShadeBins);
      }
    }
  return shades;
}

// How far a grey is from the nearest of the panels' shades.
int distance_to_panel(int value, const PanelShades& panel) {
  int best = 255;
  for (int i = 0; i < panel.count; ++i) best = std::min(best, std::abs(value - panel.grey[i]));
  return best;
}

}  // namespace

TextPicture prepare_for_reading(const Image& capture, PixelArea area) {
  TextPicture picture;
  area.x = std::clamp(area.x, 0, capture.width());
  area.y = std::clamp(area.y, 0, capture.height());
  area.width = std::clamp(area.width, 0, capture.width() - area.x);
  area.height = std::clamp(area.height, 0, capture.height() - area.y);
  picture.from = area;
  if (area.width < 4 || area.height < 4) return picture;
  const std::vector<std::uint8_t> g = greys(capture, area);
  const std::vector<PanelShades> shades = panel_shades(g, area.width, area.height);
  const int columns = (area.width + kPanelBlock - 1) / kPanelBlock;
  // Ink black on white paper, its strength as it is (anti-aliased edges stay soft).
  std::vector<std::uint8_t> ink(g.size());
  bool any = false;
  for (int y = 0; y < area.height; ++y)
    for (int x = 0; x < area.width; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * area.width + x;
      const int difference = distance_to_panel(g[i], shades[static_cast<std::size_t>(y / kPanelBlock) * columns + x / kPanelBlock]);
      const int strength = std::clamp((difference - kInk / 2) * 3, 0, 255);
      ink[i] = static_cast<std::uint8_t>(255 - strength);
      any = any || difference >= kInk;
    }
  if (!any) return picture;
  // Small type is read better larger: the engine wants letters some 30 pixels tall.
  const double scale = 1.0;
  picture.scale = scale;
  picture.width = static_cast<int>(area.width * scale);
  picture.height = static_cast<int>(area.height * scale);
  if (scale == 1.0) {
    picture.pixels = std::move(ink);
    return picture;
  }
  picture.pixels.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
  for (int y = 0; y < picture.height; ++y) {
    const double sy = std::max(0.0, (y + 0.5) / scale - 0.5);
    const int y0 = std::min(static_cast<int>(sy), area.height - 1), y1 = std::min(y0 + 1, area.height - 1);
    const double fy = sy - y0;
    for (int x = 0; x < picture.width; ++x) {
      const double sx = std::max(0.0, (x + 0.5) / scale - 0.5);
      const int x0 = std::min(static_cast<int>(sx), area.width - 1), x1 = std::min(x0 + 1, area.width - 1);
      const double fx = sx - x0;
      const auto at = [&](int px, int py) { return static_cast<double>(ink[static_cast<std::size_t>(py) * area.width + px]); };
      const double value = (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
      picture.pixels[static_cast<std::size_t>(y) * picture.width + x] = static_cast<std::uint8_t>(value + 0.5);
    }
  }
  return picture;
}

PixelArea on_capture(const TextPicture& picture, int x, int y, int width, int height) {
  const PixelArea& a = picture.from;
  const int left = std::clamp(static_cast<int>(std::floor(x / picture.scale)), 0, a.width);
  const int top = std::clamp(static_cast<int>(std::floor(y / picture.scale)), 0, a.height);
  const int right = std::clamp(static_cast<int>(std::ceil((x + width) / picture.scale)), left, a.width);
  const int bottom = std::clamp(static_cast<int>(std::ceil((y + height) / picture.scale)), top, a.height);
  return {a.x + left, a.y + top, right - left, bottom - top};
}

}  // namespace kavro
