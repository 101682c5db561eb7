// The recorder on its own, with a stand-in capture: a recording that reaches its size bound ends
// properly and says so, and what it wrote plays. Its encoder thread on its own: a picture waiting
// for an encoder that fell behind is not lost to what comes after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

#include "platform/new_file.hpp"
#include "recording/recording_thread.hpp"
#include "support/mcp_client.hpp"
#include "support/webm_reading.hpp"
#include "unit/noise_recording.hpp"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;

TEST(Recorder, TheSizeBoundEndsTheRecordingProperly) {
  const std::string folder = make_temp_dir();
  const fs::path path = fs::path(folder) / "bounded.webm";
  NewFileOutcome made;
  const std::optional<RecordingReport> report =
      record_noise(open_new_file(path, made), RecordingSettings{path, 640, 25, 60, false, 256 * 1024}).report;
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ended_by, "the size bound (256 KB)");
  EXPECT_TRUE(report->finished);
  EXPECT_GE(report->bytes, 256u * 1024);
  EXPECT_LT(report->bytes, 2u * 1024 * 1024) << "it ended soon after the bound";
  EXPECT_EQ(report->bytes, fs::file_size(path)) << "the bytes in the file";
  const WebmContents video = read_webm(path.string());
  ASSERT_TRUE(video.parsed) << video.problem;
  EXPECT_EQ(video.problem, "");
  EXPECT_TRUE(video.has_cues);
  EXPECT_EQ(video.width, 640);
  EXPECT_GE(video.frames.size(), 2u);
  EXPECT_EQ(video.frames.size(), report->frames);
  EXPECT_EQ(report->captured + 1, report->frames) << "the one that closes the file is not a capture";
  fs::remove_all(folder);
}

// While the encoder is busy with a first picture, a second one comes, then at once a caption
// alone (the window went away, say): the caption is shown on the second picture, not on the first.
TEST(RecordingThread, APictureWaitingIsNotLostToACaptionAfterIt) {
  const std::string folder = make_temp_dir();
  const fs::path path = fs::path(folder) / "behind.webm";
  std::mt19937 random(11);
  std::vector<std::uint32_t> noise(1280 * 640);
  for (auto& p : noise) p = random() & 0xFFFFFF;
  const auto frame = [](Image image, std::uint64_t fingerprint) {
    return std::make_shared<const Frame>(Frame{std::move(image), fingerprint});
  };
  {
    NewFileOutcome made;
    RecordingThread thread(open_new_file(path, made), 1280, 640, ~0ull, nullptr);
    thread.submit({frame(Image(1280, 640, std::move(noise)), 1), 0, std::nullopt, false});
    thread.submit({frame(Image(1280, 640, std::vector<std::uint32_t>(1280 * 640, 0x2060C0)), 2), 40, std::nullopt, false});
    thread.submit({nullptr, 80, std::string("The simulator is gone"), false});
    thread.finish(200);
    thread.wait_done(std::chrono::seconds(10));
    ASSERT_TRUE(thread.finished_properly());
  }
  const WebmContents video = read_webm(path.string());
  ASSERT_TRUE(video.parsed) << video.problem;
  ASSERT_FALSE(video.frames.empty());
  Decoded second{1280, 640, {}};
  for (int i = 0; i < 1280 * 640; ++i) second.rgb.insert(second.rgb.end(), {0x20, 0x60, 0xC0});
  EXPECT_GE(psnr(video.frames.back().picture, second, 400), 30.0) << "above the caption band: the second picture";
  fs::remove_all(folder);
}

// A caption that shows when the recording ends is on its closing frame too, as on the picture that
// stop_recording answers with.
TEST(RecordingThread, TheClosingFrameShowsTheCaptionOfItsTime) {
  const std::string folder = make_temp_dir();
  const fs::path path = fs::path(folder) / "captioned.webm";
  const auto frame = std::make_shared<const Frame>(Frame{Image(640, 320, std::vector<std::uint32_t>(640 * 320, 0x2060C0)), 1});
  {
    NewFileOutcome made;
    RecordingThread thread(open_new_file(path, made), 640, 320, ~0ull, nullptr);
    thread.submit({frame, 0, std::string("press_keys right"), false});
    thread.finish(1500, std::string("press_keys right"), false);
    thread.wait_done(std::chrono::seconds(10));
    ASSERT_TRUE(thread.finished_properly());
  }
  const WebmContents video = read_webm(path.string());
  ASSERT_TRUE(video.parsed) << video.problem;
  ASSERT_EQ(video.frames.size(), 2u);
  EXPECT_EQ(video.frames.back().ms, 1500);
  const int band = 320 - 320 / 11;  // the caption's rows
  // (Within VP8's loss of small type: the band without its caption measures some 9 dB.)
  EXPECT_GE(psnr(video.frames.front().picture, video.frames.back().picture, 320, band), 25.0) << "the caption still shows";
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kavro::test
