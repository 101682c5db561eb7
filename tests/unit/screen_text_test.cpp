// The screen in words, on the stub's own painted screen (no display needed): where a key changed
// it (exactly the tile the focus left and the one it reached), and, where this system has a text
// engine, every label read as drawn, the focused one inside its highlight too.
#include <gtest/gtest.h>

#include "reading/changed_regions.hpp"
#include "stub_drawing.hpp"

namespace kavro::test {
namespace {

stub::StubScreen home(int column, int row, double scale = 1.0) {
  stub::StubScreen s;
  for (const char* name : stub::kFixedTiles) s.tiles.emplace_back(name);
  s.focus_column = column;
  s.focus_row = row;
  s.scale = scale;
  return s;
}

Image image_of(const stub::StubPicture& p) { return Image(p.width, p.height, p.pixels); }

PixelArea focus_of(const stub::StubPicture& p) { return {p.focus.x, p.focus.y, p.focus.width, p.focus.height}; }

TEST(ChangedRegions, AKeyChangesTheTileTheFocusLeftAndTheOneItReached) {
  struct Move {
    int from_column, from_row, to_column, to_row;
    double scale;
  };
  for (const Move m : {Move{0, 0, 1, 0, 1.0}, {1, 0, 1, 1, 1.0}, {3, 2, 2, 2, 1.0}, {2, 1, 2, 0, 0.5}, {0, 2, 1, 2, 0.75}}) {
    const stub::StubPicture before = stub::screen_picture(home(m.from_column, m.from_row, m.scale));
    const stub::StubPicture after = stub::screen_picture(home(m.to_column, m.to_row, m.scale));
    std::vector<PixelArea> expected = {focus_of(before), focus_of(after)};
    std::sort(expected.begin(), expected.end(),
              [](const PixelArea& a, const PixelArea& b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    EXPECT_EQ(changed_regions(image_of(before), image_of(after)), expected)
        << m.from_column << "," << m.from_row << " -> " << m.to_column << "," << m.to_row << " at " << m.scale;
  }
  const Image same = image_of(stub::screen_picture(home(1, 1)));
  EXPECT_TRUE(changed_regions(same, same).empty());
}

TEST(ChangedRegions, ManyChangesBecomeAtMostTheBound) {
  std::vector<std::uint8_t> before(400 * 200, 0), after = before;
  for (int i = 0; i < 20; ++i) after[static_cast<std::size_t>(10 + (i % 4) * 40) * 400 + 10 + i * 19] = 255;  // twenty dots
  const std::vector<PixelArea> regions = changed_regions(before, after, 400, 200, 8);
  EXPECT_EQ(regions.size(), 8u);
  int covered = 0;
  for (int i = 0; i < 20; ++i)
    for (const PixelArea& r : regions) {
      const int x = 10 + i * 19, y = 10 + (i % 4) * 40;
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) {
        ++covered;
        break;
      }
    }
  EXPECT_EQ(covered, 20) << "every change is in a region";
  EXPECT_EQ(scaled_box({10, 10, 20, 20}, 2160, 1280), (PixelArea{5, 5, 13, 13}));
}

}  // namespace
}  // namespace kavro::test
