// The recorder on its own, with a stand-in capture: a recording that reaches its size bound ends
// properly and says so, and what it wrote plays.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <random>

#include "capture/picture_workers.hpp"
#include "capture/window_frames.hpp"
#include "platform/new_file.hpp"
#include "recording/recorder.hpp"
#include "support/mcp_client.hpp"
#include "support/webm_reading.hpp"

namespace kavro::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// A window of noise that changes with every capture: nothing in it compresses.
Image noise(std::mt19937& random) {
  std::vector<std::uint32_t> pixels(640 * 320);
  for (auto& p : pixels) p = random() & 0xFFFFFF;
  return Image(640, 320, std::move(pixels));
}

TEST(Recorder, TheSizeBoundEndsTheRecordingProperly) {
  const std::string folder = make_temp_dir();
  const fs::path path = fs::path(folder) / "bounded.webm";
  asio::io_context io;
  PictureWorkers workers;
  std::mt19937 random(7);
  WindowFrames frames(io.get_executor(), workers, [&random](long long) -> asio::awaitable<CapturedImage> {
    co_return noise(random);
  });
  std::optional<RecordingReport> report;
  {
    Recorder recorder(io.get_executor(), frames, []() -> asio::awaitable<std::optional<long long>> { co_return 1; });
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
      NewFileOutcome made;
      std::FILE* file = open_new_file(path, made);
      RecordingSettings settings{path, 640, 25, 60, false, 256 * 1024};
      co_await recorder.start(1, file, settings);
      asio::steady_timer wait(io);
      for (int i = 0; i < 100 && recorder.running(); ++i) {
        wait.expires_after(std::chrono::milliseconds(100));
        co_await wait.async_wait(asio::use_awaitable);
      }
      report = co_await recorder.stop();
    }, asio::detached);
    io.run();
  }
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ended_by, "the size bound (256 KB)");
  EXPECT_TRUE(report->finished);
  EXPECT_GE(report->bytes, 256u * 1024);
  EXPECT_LT(report->bytes, 2u * 1024 * 1024) << "it ended soon after the bound";
  const WebmContents video = read_webm(path.string());
  ASSERT_TRUE(video.parsed) << video.problem;
  EXPECT_EQ(video.problem, "");
  EXPECT_TRUE(video.has_cues);
  EXPECT_EQ(video.width, 640);
  EXPECT_GE(video.frames.size(), 2u);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kavro::test
