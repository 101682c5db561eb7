// The recorder on its own, with a stand-in capture: a recording that reaches its size bound ends
// properly and says so, and what it wrote plays.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/new_file.hpp"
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
      record_noise(open_new_file(path, made), RecordingSettings{path, 640, 25, 60, false, 256 * 1024});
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
