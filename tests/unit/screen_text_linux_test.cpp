// Reading the stub's painted screen with the system's engine (Debian's Tesseract, which the test
// command installs): every label exactly, where it is drawn, at the window's sizes.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <tuple>

#include "reading/screen_reader.hpp"
#include "stub_drawing.hpp"
#include "support/run_coro.hpp"

namespace kavro::test {
namespace {

TEST(ScreenReading, EveryLabelIsReadWhereItIsDrawn) {
  boost::asio::io_context io;
  ScreenReader reader;
  // The home screen (small type, and the menu's large) at three places of the focus and two sizes,
  // and an app's screen (its name in larger type still, white on its colour).
  for (const auto& [column, row, scale, launched] :
       {std::tuple{0, 0, 1.0, false}, {2, 1, 1.0, false}, {3, 2, 0.5, false}, {1, 0, 1.0, true}}) {
    stub::StubScreen s;
    if (launched) {
      s.launched_app = "com.kavro.kavroweather";
      s.launched_name = "Kavro Weather";
      s.launched_at = std::chrono::steady_clock::now() - std::chrono::seconds(2);
    }
    s.tiles = {"Kavro Weather", "Live TV", "Movies", "Series", "Music", "Sports", "News", "Kids", "Games", "Photos",
               "Radio", "Store"};
    s.focus_column = column;
    s.focus_row = row;
    s.scale = scale;
    const stub::StubPicture painted = stub::screen_picture(s);
    const std::vector<ScreenLine> lines = run_coro(io, reader.read(Image(painted.width, painted.height, painted.pixels), {}));
    for (const stub::DrawnLabel& label : painted.labels) {
      const auto read = std::find_if(lines.begin(), lines.end(), [&](const ScreenLine& l) { return l.text == label.text; });
      ASSERT_NE(read, lines.end()) << label.text << (label.focused ? " (focused)" : "") << " at scale " << scale
                                   << (launched ? " on the app's screen" : "");
      // Where it was drawn, within a pixel or two of the ink.
      EXPECT_NEAR(read->box.x, label.x, 2) << label.text;
      EXPECT_NEAR(read->box.y, label.y, 2) << label.text;
      EXPECT_NEAR(read->box.width, label.width, 3) << label.text;
      EXPECT_NEAR(read->box.height, label.height, 3) << label.text;
      EXPECT_GT(read->confidence, 50) << label.text;
    }
    std::string all;
    for (const ScreenLine& l : lines) all += "[" + l.text + " " + std::to_string(static_cast<int>(l.confidence)) + " " + std::to_string(l.box.x) + "," + std::to_string(l.box.y) + " " + std::to_string(l.box.width) + "x" + std::to_string(l.box.height) + "] ";
    EXPECT_EQ(lines.size(), painted.labels.size()) << "nothing read that is not there: " << all;
  }
  ASSERT_TRUE(reader.engine_memory());
}

}  // namespace
}  // namespace kavro::test
