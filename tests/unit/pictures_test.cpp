// Pictures in memory (scaling, encoding, fingerprints) and the frame path's guarantees: captures
// of a window that overlap are one, a cancelled caller stops waiting at once and a job it left
// behind never takes a worker.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "capture/image.hpp"
#include "workers/loop_event.hpp"
#include "capture/picture_workers.hpp"
#include "capture/jpeg_encoding.hpp"
#include "capture/png_encoding.hpp"
#include "capture/window_frames.hpp"
#include "support/image_decoding.hpp"

namespace kavro::test {
namespace {

namespace asio = boost::asio;

// A picture with a different colour in each quarter, and a thin bright line at column 5.
Image quarters(int width, int height) {
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<std::size_t>(y) * width + x] =
          x == 5 ? 0xFFFFFF : (x < width / 2 ? (y < height / 2 ? 0xFF0000 : 0x00FF00) : (y < height / 2 ? 0x0000FF : 0x202020));
  return Image(width, height, std::move(pixels));
}

TEST(Pictures, PngIsExactAndJpegKeepsTheSize) {
  const Image image = quarters(37, 21);  // odd sizes: no row padding may creep in
  const auto png = decode_image(encode_png(image));
  ASSERT_TRUE(png);
  ASSERT_EQ(png->width, 37);
  ASSERT_EQ(png->height, 21);
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 37; ++x) {
      const std::uint32_t p = image.pixels()[y * 37 + x];
      ASSERT_EQ(png->at(x, y), (std::array<int, 3>{int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)})) << x << "," << y;
    }
  const auto decoded_back = decode_png(encode_png(image));
  ASSERT_TRUE(decoded_back);
  EXPECT_EQ(fingerprint(*decoded_back), fingerprint(image)) << "decode_png reads what the encoder wrote";

  for (int quality : {1, 80, 100}) {
    const auto jpeg = decode_image(encode_jpeg(image, quality));
    ASSERT_TRUE(jpeg) << quality;
    EXPECT_EQ(jpeg->width, 37);
    EXPECT_EQ(jpeg->height, 21);
  }
  EXPECT_LT(encode_jpeg(quarters(640, 360), 10).size(),
            encode_jpeg(quarters(640, 360), 95).size());
}

TEST(Pictures, ScalingAveragesAndKeepsTheAspect) {
  const struct {
    int width, height, max_width, expected_width, expected_height;
  } cases[] = {
      {2160, 1080, 1280, 1280, 640}, {1920, 1080, 1280, 1280, 720}, {1920, 1080, 4000, 1920, 1080},
      {1920, 1080, 1920, 1920, 1080}, {3840, 2160, 640, 640, 360}, {1000, 3, 16, 16, 1},
  };
  for (const auto& c : cases) {
    const Image scaled = scaled_to_width(quarters(c.width, c.height), c.max_width);
    EXPECT_EQ(scaled.width(), c.expected_width) << c.width << "x" << c.height << " to " << c.max_width;
    EXPECT_EQ(scaled.height(), c.expected_height) << c.width << "x" << c.height << " to " << c.max_width;
  }
  // A quarter's colour stays exactly the same inside it, and a one-pixel line shrunk tenfold is
  // not lost: it is averaged into its neighbours, not skipped.
  const Image small = scaled_to_width(quarters(400, 200), 40);
  EXPECT_EQ(small.pixels()[5 * 40 + 12] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(small.pixels()[15 * 40 + 30] & 0xFFFFFF, 0x202020u);
  const std::uint32_t line = small.pixels()[5 * 40 + 0];  // (5,0) of 40x20 covers columns 0..9
  EXPECT_GT(line >> 8 & 255, 0u) << "some of the white line's green shows in red";
  for (int width : {1280, 1000, 700}) {  // the factors of a screenshot and of the live view
    const Image scaled = scaled_to_width(quarters(2160, 1080), width);
    EXPECT_EQ(scaled.pixels()[10 * width + width - 10] & 0xFFFFFF, 0x0000FFu) << width;
    EXPECT_EQ(scaled.pixels()[(scaled.height() - 10) * width + 10] & 0xFFFFFF, 0x00FF00u) << width;
  }
}

// A picture that changed in a few rows is scaled again in those rows alone, with exactly the
// pixels a whole scaling makes: with and without halving first, for changes at the edges too.
TEST(Pictures, RowsScaledAgainAreThoseOfAWholeScaling) {
  std::mt19937 random(7);
  const auto noise = [&](int width, int height) {
    std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height);
    for (auto& p : pixels) p = random() & 0xFFFFFF;
    return Image(width, height, std::move(pixels));
  };
  const struct {
    int width, height, to, first, last;
  } cases[] = {{432, 216, 256, 40, 90}, {432, 216, 100, 0, 3}, {433, 217, 93, 200, 217}, {432, 216, 256, 215, 216}};
  for (const auto& c : cases) {
    const Image before = noise(c.width, c.height);
    std::vector<std::uint32_t> changed(before.pixels(), before.pixels() + before.pixel_count());
    for (int y = c.first; y < c.last; ++y)
      for (int x = 0; x < c.width; ++x) changed[static_cast<std::size_t>(y) * c.width + x] = random() & 0xFFFFFF;
    const Image after(c.width, c.height, std::move(changed));
    const ScaledSteps again = rescale_rows(after, scale_to_width(before, c.to), c.first, c.last);
    const Image whole = scaled_to_width(after, c.to);
    ASSERT_EQ(again.result.width(), whole.width());
    ASSERT_EQ(again.result.height(), whole.height());
    EXPECT_TRUE(std::equal(whole.pixels(), whole.pixels() + whole.pixel_count(), again.result.pixels()))
        << c.width << "x" << c.height << " to " << c.to << ", rows " << c.first << " to " << c.last;
  }
}

// A result written again into the one before it (a spare nobody else holds) is the same as one in
// new memory, whether the spare is the picture the steps were made from (only the rows that differ
// brought over) or not known (all brought over); a spare that is still held is left as it is.
TEST(Pictures, RowsScaledAgainIntoASpareAreThoseOfAWholeScaling) {
  std::mt19937 random(5);
  std::vector<std::uint32_t> pixels(300 * 120);
  for (auto& p : pixels) p = random() & 0xFFFFFF;
  const auto changed = [&](int first, int last) {
    for (int y = first; y < last; ++y)
      for (int x = 0; x < 300; ++x) pixels[static_cast<std::size_t>(y) * 300 + x] = random() & 0xFFFFFF;
    return Image(300, 120, pixels);
  };
  const auto same = [](const Image& a, const Image& b) {
    return a.width() == b.width() && a.height() == b.height() && std::equal(a.pixels(), a.pixels() + a.pixel_count(), b.pixels());
  };
  const Image first = changed(0, 0), second = changed(10, 30), third = changed(60, 90), fourth = changed(20, 25);
  ScaledSteps one = scale_to_width(first, 170);
  const ScaledSteps two = rescale_rows(second, one, 10, 30);
  // The spare is the picture `two` was made from: only the rows `two` changed are brought over.
  const std::uint32_t* spare_pixels = one.result.pixels();
  const ScaledSteps three = rescale_rows(third, two, 60, 90, {std::exchange(one.result, {}), two.changed->first, two.changed->last});
  EXPECT_EQ(three.result.pixels(), spare_pixels) << "written into the spare";
  EXPECT_TRUE(same(three.result, scaled_to_width(third, 170)));
  // A spare not known to be like anything: all the rows kept are brought over.
  ScaledSteps other = scale_to_width(second, 170);
  const std::uint32_t* other_pixels = other.result.pixels();
  const ScaledSteps four = rescale_rows(fourth, three, 20, 25, {std::exchange(other.result, {})});
  EXPECT_EQ(four.result.pixels(), other_pixels);
  EXPECT_TRUE(same(four.result, scaled_to_width(fourth, 170)));
  // A spare somebody still holds is not written.
  const Image held = scale_to_width(first, 170).result, held_copy = held;
  const Image before_held(held.width(), held.height(), std::vector<std::uint32_t>(held.pixels(), held.pixels() + held.pixel_count()));
  const ScaledSteps five = rescale_rows(first, four, 0, 120, {held_copy});
  EXPECT_NE(five.result.pixels(), held.pixels());
  EXPECT_TRUE(same(held, before_held));
  EXPECT_TRUE(same(five.result, scaled_to_width(first, 170)));
}

// A stream of PNG pictures compresses again only the bands that changed: every picture still
// decodes to its pixels, whichever rows changed since the one before, and whatever its size. A
// stream told which rows changed makes the same file; told so of a picture it does not hold (here,
// that nothing changed), it looks for itself.
TEST(Pictures, APngStreamIsExactPictureAfterPicture) {
  std::mt19937 random(11);
  PngStream stream, told, misled;
  std::vector<std::uint32_t> pixels = [] {
    const Image start = quarters(300, 200);
    return std::vector<std::uint32_t>(start.pixels(), start.pixels() + start.pixel_count());
  }();
  const auto check = [](const std::string& png, const Image& image, const char* what) {
    const auto decoded = decode_png(png);
    ASSERT_TRUE(decoded) << what;
    ASSERT_EQ(decoded->width(), image.width()) << what;
    EXPECT_TRUE(std::equal(image.pixels(), image.pixels() + image.pixel_count(), decoded->pixels())) << what;
  };
  Image before(300, 200, pixels);
  check(stream.encode(before), before, "the first");
  told.encode(before);
  misled.encode(before);
  for (const auto& [first, last] : std::vector<std::pair<int, int>>{{0, 1}, {15, 17}, {100, 140}, {199, 200}, {0, 200}}) {
    for (int y = first; y < last; ++y)
      for (int x = 0; x < 300; x += 7) pixels[static_cast<std::size_t>(y) * 300 + x] = random() & 0xFFFFFF;
    const Image image(300, 200, pixels);
    const std::string png = stream.encode(image);
    check(png, image, "rows changed");
    const RowsChanged rows{before.pixels(), first, last};
    EXPECT_EQ(told.encode(image, &rows), png) << "told rows " << first << " to " << last;
    const RowsChanged wrong{image.pixels(), 0, 0};
    EXPECT_EQ(misled.encode(image, &wrong), png) << "misled at rows " << first << " to " << last;
    check(stream.encode(image), image, "nothing changed");
    told.encode(image);
    misled.encode(image);
    before = image;
  }
  const Image other = quarters(64, 33);
  check(stream.encode(other), other, "another size");
}

// A stream of JPEG pictures codes again only the rows of blocks that changed, joined with restart
// markers: each picture decodes to exactly the pixels of the same picture coded whole, at a
// quality with halved colours (rows of 16) and at one without (rows of 8). Told which rows
// changed, it makes the same file; told so of a picture it does not hold, it looks for itself.
TEST(Pictures, AJpegStreamDecodesAsAWholeJpeg) {
  std::mt19937 random(5);
  for (const int quality : {75, 95}) {
    JpegStream stream, told, misled;
    std::vector<std::uint32_t> pixels = [] {
      const Image start = quarters(301, 203);
      return std::vector<std::uint32_t>(start.pixels(), start.pixels() + start.pixel_count());
    }();
    Image before;
    for (const auto& [first, last] : std::vector<std::pair<int, int>>{{0, 0}, {0, 1}, {30, 47}, {190, 203}, {0, 203}}) {
      for (int y = first; y < last; ++y)
        for (int x = 0; x < 301; x += 5) pixels[static_cast<std::size_t>(y) * 301 + x] = random() & 0xFFFFFF;
      const Image image(301, 203, pixels);
      const std::string jpeg = stream.encode(image, quality);
      const auto streamed = decode_image(jpeg);
      const auto whole = decode_image(encode_jpeg(image, quality));
      ASSERT_TRUE(streamed && whole) << quality << " rows " << first << " to " << last;
      ASSERT_EQ(streamed->height, 203);
      EXPECT_EQ(streamed->rgb, whole->rgb) << quality << " rows " << first << " to " << last;
      const RowsChanged rows{before.pixels(), first, last}, wrong{image.pixels(), 0, 0};
      EXPECT_EQ(told.encode(image, quality, &rows), jpeg) << quality << " told rows " << first << " to " << last;
      EXPECT_EQ(misled.encode(image, quality, &wrong), jpeg) << quality << " misled at rows " << first << " to " << last;
      before = image;
    }
  }
}

TEST(Pictures, FingerprintsChangeWithAnyPixelOrTheShape) {
  const Image image = quarters(64, 32);
  std::vector<std::uint32_t> changed(image.pixels(), image.pixels() + image.pixel_count());
  changed[1000] ^= 1;
  EXPECT_EQ(fingerprint(image), fingerprint(quarters(64, 32)));
  EXPECT_NE(fingerprint(image), fingerprint(Image(64, 32, changed)));
  EXPECT_NE(fingerprint(image), fingerprint(Image(32, 64, std::vector<std::uint32_t>(image.pixels(), image.pixels() + image.pixel_count()))));
  EXPECT_EQ(fingerprint_text(0xABCDEFull), "0000000000abcdef");
}

// A stand-in capture that counts its calls and finishes when the test lets it; `ended` counts
// the captures that came to an end, done or cancelled.
struct HeldCaptures {
  explicit HeldCaptures(asio::io_context& io) : release(io.get_executor()) {}
  asio::awaitable<CapturedImage> take(long long pid) {
    const int number = ++made;
    struct Ending {
      int& ended;
      ~Ending() { ++ended; }
    } ending{ended};
    co_await release.wait();
    co_return Image(2, 1, std::vector<std::uint32_t>{static_cast<std::uint32_t>(pid), static_cast<std::uint32_t>(number)});
  }
  WindowFrames::Capture capture() {
    return [this](long long pid) { return take(pid); };
  }
  LoopEvent release;
  int made = 0;
  int ended = 0;
};

asio::awaitable<void> capture_into(WindowFrames& frames, long long pid, std::vector<FramePtr>& into) {
  into.push_back(co_await frames.capture(pid));
}

TEST(WindowFramesTest, OverlappingCapturesOfAWindowAreOne) {
  asio::io_context io;
  PictureWorkers workers;
  HeldCaptures held(io);
  WindowFrames frames(io.get_executor(), workers, held.capture());
  std::vector<FramePtr> got;
  asio::cancellation_signal cancel_first;
  bool first_cancelled = false;
  asio::co_spawn(io, capture_into(frames, 7, got),
                 asio::bind_cancellation_slot(cancel_first.slot(), [&](std::exception_ptr e) { first_cancelled = e != nullptr; }));
  for (int i = 0; i < 2; ++i) asio::co_spawn(io, capture_into(frames, 7, got), asio::detached);
  io.poll();
  EXPECT_EQ(held.made, 1) << "the later two wait for the first capture";
  cancel_first.emit(asio::cancellation_type::terminal);  // the first caller goes away...
  io.poll();
  EXPECT_TRUE(first_cancelled);
  held.release.set();  // ...the capture goes on for the others
  io.run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]) << "both got the one frame";
  EXPECT_EQ(got[0]->fingerprint, fingerprint(got[0]->image));
  EXPECT_EQ(frames.captures_made(), 1u);

  // Once done, the next request captures anew.
  io.restart();
  asio::co_spawn(io, capture_into(frames, 7, got), asio::detached);
  io.run();
  EXPECT_EQ(held.made, 2);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got[2]->fingerprint, got[0]->fingerprint);
}

// A capture that differs from the one before in a row gets a fingerprint that no other change
// has had, even the same change seen by another server (a live view keeps the fingerprint it saw
// across a restart); one whose changed area holds the same pixels keeps the one before.
TEST(WindowFramesTest, AChangedPictureGetsAFingerprintOfItsOwn) {
  const auto prints = [] {
    asio::io_context io;
    PictureWorkers workers;
    const Image first = quarters(64, 32);
    std::vector<std::uint32_t> pixels(first.pixels(), first.pixels() + first.pixel_count());
    pixels[3 * 64 + 5] ^= 0xFF;
    const Image second(64, 32, pixels), again(64, 32, pixels);
    int made = 0;
    WindowFrames frames(io.get_executor(), workers, [&](long long) -> asio::awaitable<CapturedImage> {
      switch (++made) {
        case 1: co_return first;
        case 2: co_return CapturedImage(second, first.pixels(), {{0, 3, 64, 1}}, false);
        default: co_return CapturedImage(again, second.pixels(), {{0, 3, 64, 1}}, false);
      }
    });
    std::vector<std::uint64_t> got;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      for (int i = 0; i < 3; ++i) got.push_back((co_await frames.capture(1))->fingerprint);
    }, asio::detached);
    io.run();
    return got;
  };
  const std::vector<std::uint64_t> one = prints(), other = prints();
  ASSERT_EQ(one.size(), 3u);
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(one[0], other[0]) << "a whole picture's fingerprint is its pixels'";
  EXPECT_NE(one[1], one[0]);
  EXPECT_NE(one[1], other[1]) << "the same change elsewhere";
  EXPECT_EQ(one[2], one[1]) << "the same pixels again";
}

// Live views that ask within a short time of each other share one capture; a screenshot always
// takes a new one.
TEST(WindowFramesTest, ARecentCaptureServesWhoeverMayTakeIt) {
  asio::io_context io;
  PictureWorkers workers;
  int made = 0;
  WindowFrames frames(io.get_executor(), workers, [&made](long long) -> asio::awaitable<CapturedImage> {
    ++made;
    co_return Image(1, 1, std::vector<std::uint32_t>{static_cast<std::uint32_t>(made)});
  });
  std::vector<FramePtr> got;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    got.push_back(co_await frames.capture(5));
    got.push_back(co_await frames.capture(5, std::chrono::seconds(10)));  // fresh enough
    got.push_back(co_await frames.capture(6, std::chrono::seconds(10)));  // another window
    got.push_back(co_await frames.capture(6));                            // asks for a new one
  }, asio::detached);
  io.run();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[1], got[0]);
  EXPECT_NE(got[2], got[1]);
  EXPECT_NE(got[3], got[2]);
  EXPECT_EQ(made, 3);
}

// When the last caller has gone, the capture ends with it (it stops waiting for its window); the
// next caller starts a capture of its own.
TEST(WindowFramesTest, ACaptureEndsWithItsLastCaller) {
  asio::io_context io;
  PictureWorkers workers;
  HeldCaptures held(io);
  WindowFrames frames(io.get_executor(), workers, held.capture());
  std::vector<FramePtr> got;
  asio::cancellation_signal cancel;
  asio::co_spawn(io, capture_into(frames, 7, got), asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  io.poll();
  ASSERT_EQ(held.made, 1);
  cancel.emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(held.ended, 1) << "the capture ended with its only caller";
  io.restart();  // it ran out of work
  asio::co_spawn(io, capture_into(frames, 7, got), asio::detached);
  io.poll();
  EXPECT_EQ(held.made, 2) << "a new capture, not the cancelled one";
  held.release.set();
  io.run();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->image.pixels()[1], 2u);
}

// A capture that fails before it ever waits (macOS's, when its command cannot be started) ends
// within the request that began it: its failure reaches the caller.
TEST(WindowFramesTest, ACaptureThatFailsAtOnceReachesItsCaller) {
  asio::io_context io;
  PictureWorkers workers;
  WindowFrames frames(io.get_executor(), workers, [](long long) -> asio::awaitable<CapturedImage> {
    throw std::runtime_error("no window list");
    co_return Image();
  });
  // The caller, as a tool call is, can be cancelled, and goes on to wait for something else.
  std::string failure;
  asio::cancellation_signal call;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    try {
      co_await frames.capture(3);
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
    asio::steady_timer next(io, std::chrono::milliseconds(1));
    co_await next.async_wait(asio::use_awaitable);
  }, asio::bind_cancellation_slot(call.slot(), asio::detached));
  io.run();
  EXPECT_EQ(failure, "no window list");
}

TEST(WindowFramesTest, PicturesOfTheSameFrameAndSizeAreEncodedOnce) {
  asio::io_context io;
  PictureWorkers workers;
  WindowFrames frames(io.get_executor(), workers, [](long long) -> asio::awaitable<CapturedImage> { co_return quarters(400, 200); });
  std::vector<PicturePtr> pictures;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    const FramePtr frame = co_await frames.capture(1);
    pictures.push_back(co_await frames.picture(frame, 100, ImageFormat::Jpeg, 70));
    pictures.push_back(co_await frames.picture(frame, 100, ImageFormat::Jpeg, 70));
    pictures.push_back(co_await frames.picture(frame, 100, ImageFormat::Jpeg, 71));
    pictures.push_back(co_await frames.picture(frame, 1000, ImageFormat::Png, 5));
    pictures.push_back(co_await frames.picture(frame, 400, ImageFormat::Png, 80));  // quality: PNG has none
  }, asio::detached);
  io.run();
  ASSERT_EQ(pictures.size(), 5u);
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_NE(pictures[1], pictures[2]);
  EXPECT_EQ(pictures[0]->width, 100);
  EXPECT_EQ(pictures[0]->height, 50);
  EXPECT_EQ(pictures[3], pictures[4]) << "a limit wider than the frame is the frame's own width";
  EXPECT_EQ(pictures[3]->width, 400);
}

// Pictures of a window that keeps changing, some frames not asked for, PNG and JPEG in turns at
// one width and for a while at another too: each PNG is the frame scaled whole, exactly.
TEST(WindowFramesTest, PicturesOfAChangingWindowAreThoseOfItsWholeFrames) {
  asio::io_context io;
  PictureWorkers workers;
  std::mt19937 random(3);
  std::vector<std::uint32_t> pixels(480 * 200);
  for (auto& p : pixels) p = random() & 0xFFFFFF;
  Image last(480, 200, pixels);
  WindowFrames frames(io.get_executor(), workers, [&](long long) -> asio::awaitable<CapturedImage> {
    const int first = static_cast<int>(random() % 200), rows = 1 + static_cast<int>(random() % 150);
    const int end = std::min(200, first + rows);
    for (int y = first; y < end; ++y)
      for (int x = 0; x < 480; ++x) pixels[static_cast<std::size_t>(y) * 480 + x] = random() & 0xFFFFFF;
    const Image before = std::exchange(last, Image(480, 200, pixels));
    co_return CapturedImage(last, before.pixels(), {{0, first, 480, end - first}}, false);
  });
  int checked = 0;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 40; ++i) {
      const FramePtr frame = co_await frames.capture(1);
      if (i % 7 == 3) continue;  // a frame nobody asked a picture of
      if (i % 3 == 1) co_await frames.picture(frame, 300, ImageFormat::Jpeg, 80);
      for (const int width : {300, 200}) {  // (200: the frame halved first)
        if (width == 200 && (i < 20 || i >= 30)) continue;
        const PicturePtr picture = co_await frames.picture(frame, width, ImageFormat::Png, 0);
        const auto decoded = decode_png(picture->bytes);
        const Image whole = scaled_to_width(frame->image, width);
        EXPECT_TRUE(decoded && decoded->width() == whole.width() && decoded->height() == whole.height() &&
                    std::equal(whole.pixels(), whole.pixels() + whole.pixel_count(), decoded->pixels()))
            << "frame " << i << " at " << width;
        ++checked;
      }
    }
  }, asio::detached);
  io.run();
  EXPECT_EQ(checked, 34 + 9);
}

// Both workers held; a caller cancelled while its job waits for a worker stops waiting at once,
// and its job never runs, so the workers go to the jobs of callers still waiting.
TEST(PictureWorkersTest, ACancelledCallerFreesItsPlaceAndItsJobNeverRuns) {
  asio::io_context io;
  PictureWorkers workers;
  std::promise<void> unblock;
  std::shared_future<void> gate = unblock.get_future().share();
  std::atomic<int> held{0}, ran_after{0};
  const std::function<void()> hold = [&held, gate] {
    ++held;
    gate.wait();
  };
  const std::function<void()> count = [&ran_after] { ++ran_after; };
  int finished = 0, cancelled = 0;
  auto done = [&](std::exception_ptr e) { ++(e ? cancelled : finished); };
  for (int i = 0; i < kPictureWorkers; ++i) asio::co_spawn(io, workers.run(hold), done);
  std::vector<std::unique_ptr<asio::cancellation_signal>> signals;
  for (int i = 0; i < 6; ++i) {
    signals.push_back(std::make_unique<asio::cancellation_signal>());
    asio::co_spawn(io, workers.run(count), asio::bind_cancellation_slot(signals.back()->slot(), done));
  }
  io.poll();
  ASSERT_TRUE([&] {
    for (int i = 0; i < 500 && held < kPictureWorkers; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return held == kPictureWorkers;
  }());
  for (auto& s : signals) s->emit(asio::cancellation_type::terminal);
  io.poll();
  EXPECT_EQ(cancelled, 6) << "every cancelled caller stopped waiting while the workers were busy";
  unblock.set_value();
  asio::co_spawn(io, workers.run(count), done);  // one more after them
  io.run();
  EXPECT_EQ(finished, kPictureWorkers + 1);
  EXPECT_EQ(ran_after, 1) << "none of the cancelled callers' jobs ran";
}

// A job that does not come back within its caller's bound leaves the caller with a time-out; the
// job goes on, and the other worker serves the next caller meanwhile.
TEST(PictureWorkersTest, ABoundedJobThatDoesNotComeBackTimesOut) {
  asio::io_context io;
  std::promise<void> unblock;
  std::shared_future<void> gate = unblock.get_future().share();
  auto stuck_ended = std::make_shared<std::atomic<bool>>(false);
  const std::function<void()> stuck = [gate, stuck_ended] {
    gate.wait();
    *stuck_ended = true;
  };
  PictureWorkers workers;  // (made last: it goes first, and waits for the job it still holds)
  bool timed_out = false, other_ran = false;
  asio::co_spawn(io, [&]() -> asio::awaitable<void> {
    try {
      co_await workers.run(stuck, std::chrono::milliseconds(100));
    } catch (const WorkTimedOut&) {
      timed_out = true;
    }
    const std::function<void()> other = [] {};
    co_await workers.run(other, std::chrono::milliseconds(5000));
    other_ran = true;
  }, asio::detached);
  io.run();
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(other_ran);
  EXPECT_FALSE(*stuck_ended);
  unblock.set_value();
}

// The owner's end waits a bound for a job under way, then lets the loop go: the job, when it
// ends after both are gone, tells nobody (a sanitizer would see a loop used after its end).
TEST(PictureWorkersTest, AJobThatOutlivesItsOwnerAndLoopTellsNobody) {
  std::promise<void> unblock;
  std::shared_future<void> gate = unblock.get_future().share();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  {
    asio::io_context io;
    auto workers = std::make_unique<PictureWorkers>();
    const std::function<void()> stuck = [gate, ended] {
      gate.wait();
      *ended = true;
    };
    asio::co_spawn(io, workers->run(stuck), asio::detached);
    io.run_for(std::chrono::milliseconds(50));
    workers.reset();  // waits its bound, then leaves the stuck thread
  }
  unblock.set_value();
  for (int i = 0; i < 200 && !*ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*ended);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // it has let go of its job
}

}  // namespace
}  // namespace kavro::test
