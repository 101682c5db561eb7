#include "reading/changed_regions.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

namespace kavro {

namespace {

// The changed pixels are gathered in cells of this size; changes this close are one region.
constexpr int kCell = 4;
constexpr int kNear = 6;
// More regions than this are first merged coarsely (each pairwise merge looks at all pairs).
constexpr std::size_t kFineRegions = 64;

struct Box {
  int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;  // right, bottom: past the end
  bool empty() const { return right <= left; }
  void add(int x0, int y0, int x1, int y1) {
    left = std::min(left, x0);
    top = std::min(top, y0);
    right = std::max(right, x1);
    bottom = std::max(bottom, y1);
  }
  void add(const Box& o) { add(o.left, o.top, o.right, o.bottom); }
};

// The gap between two boxes (0 when they touch or overlap).
int gap(const Box& a, const Box& b) {
  const int dx = std::max({0, b.left - a.right, a.left - b.right});
  const int dy = std::max({0, b.top - a.bottom, a.top - b.bottom});
  return std::max(dx, dy);
}

// Boxes no more than `within` apart become one, until none are.
void merge_within(std::vector<Box>& boxes, int within) {
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        if (gap(boxes[i], boxes[j]) <= within) {
          boxes[i].add(boxes[j]);
          boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(j));
          merged = true;
          j = i;
        }
  }
}

// The cells' boxes of changed pixels, joined where they touch (and where they are near), then
// merged until there are at most `most`.
std::vector<PixelArea> regions_of(std::vector<Box>& cells, int columns, int rows, int most) {
  // Cells that touch (a cell's neighbours, and those around them) are one region: a flood over them.
  std::vector<int> region(cells.size(), -1);
  std::vector<Box> boxes;
  std::vector<int> stack;
  for (std::size_t start = 0; start < cells.size(); ++start) {
    if (cells[start].empty() || region[start] >= 0) continue;
    Box box;
    region[start] = static_cast<int>(boxes.size());
    stack.push_back(static_cast<int>(start));
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      box.add(cells[static_cast<std::size_t>(at)]);
      const int cx = at % columns, cy = at / columns;
      for (int y = std::max(0, cy - 1); y <= std::min(rows - 1, cy + 1); ++y)
        for (int x = std::max(0, cx - 1); x <= std::min(columns - 1, cx + 1); ++x) {
          const std::size_t n = static_cast<std::size_t>(y) * columns + x;
          if (cells[n].empty() || region[n] >= 0) continue;
          region[n] = static_cast<int>(boxes.size());
          stack.push_back(static_cast<int>(n));
        }
    }
    boxes.push_back(box);
  }
  int within = kNear;
  while (boxes.size() > kFineRegions) merge_within(boxes, within *= 2);
  merge_within(boxes, kNear);
  while (boxes.size() > static_cast<std::size_t>(most)) {
    std::size_t a = 0, b = 1;
    for (std::size_t i = 0; i < boxes.size(); ++i)
      for (std::size_t j = i + 1; j < boxes.size(); ++j)
        if (gap(boxes[i], boxes[j]) < gap(boxes[a], boxes[b])) a = i, b = j;
    boxes[a].add(boxes[b]);
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(b));
    merge_within(boxes, 0);
  }
  // Top to bottom, left to right: the order a reader takes them in.
  std::sort(boxes.begin(), boxes.end(), [](const Box& p, const Box& q) {
    return p.top != q.top ? p.top < q.top : p.left < q.left;
  });
  std::vector<PixelArea> out;
  for (const Box& b : boxes) out.push_back({b.left, b.top, b.right - b.left, b.bottom - b.top});
  return out;
}

// Marks each pixel that differs in its cell's box.
template <class Pixel>
std::vector<PixelArea> compare(const Pixel* before, const Pixel* after, int width, int height, int first_row,
                               int last_row, int most) {
  const int columns = (width + kCell - 1) / kCell, rows = (height + kCell - 1) / kCell;
  std::vector<Box> cells(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows));
  for (int y = std::max(0, first_row); y < std::min(height, last_row); ++y) {
    const Pixel* b = before + static_cast<std::size_t>(y) * width;
    const Pixel* a = after + static_cast<std::size_t>(y) * width;
    if (std::equal(a, a + width, b)) continue;
    for (int x = 0; x < width; ++x)
      if (a[x] != b[x]) cells[static_cast<std::size_t>(y / kCell) * columns + x / kCell].add(x, y, x + 1, y + 1);
  }
  return regions_of(cells, columns, rows, most);
}

}  // namespace

std::vector<PixelArea> changed_regions(const Image& before, const Image& after, int first_row, int last_row, int most) {
  if (before.width() != after.width() || before.height() != after.height())
    return {{0, 0, after.width(), after.height()}};
  return compare(before.pixels(), after.pixels(), after.width(), after.height(), first_row, last_row, most);
}

std::vector<PixelArea> changed_regions(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after,
                                       int width, int height, int most) {
  if (before.size() != after.size()) return {{0, 0, width, height}};
  return compare(before.data(), after.data(), width, height, 0, height, most);
}

std::vector<PixelArea> changed_regions(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& after,
                                       int width, int height, int most) {
  if (before.size() != after.size()) return {{0, 0, width, height}};
  return compare(before.data(), after.data(), width, height, 0, height, most);
}

PixelArea scaled_box(const PixelArea& box, int from_width, int to_width) {
  if (from_width <= 0 || from_width == to_width) return box;
  const double s = static_cast<double>(to_width) / from_width;
  const int left = static_cast<int>(std::floor(box.x * s)), top = static_cast<int>(std::floor(box.y * s));
  const int right = static_cast<int>(std::ceil((box.x + box.width) * s));
  const int bottom = static_cast<int>(std::ceil((box.y + box.height) * s));
  return {left, top, right - left, bottom - top};
}

}  // namespace kavro
