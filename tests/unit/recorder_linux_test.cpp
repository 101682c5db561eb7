// A recording's file that the disk does not take: full from the start (Linux's /dev/full refuses
// every write), it is no recording at all; filling midway (a memory stream of a fixed size), the
// recording ends by itself, says why, and counts only what reached the file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "support/mcp_client.hpp"
#include "support/webm_reading.hpp"
#include "unit/noise_recording.hpp"

namespace kavro::test {
namespace {

TEST(Recorder, AFileTheDiskDoesNotTakeIsNoRecording) {
  std::FILE* file = std::fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  const NoiseRecording outcome = record_noise(file, RecordingSettings{"/dev/full", 640, 25, 60, false, 256 * 1024});
  EXPECT_FALSE(outcome.report);
  EXPECT_EQ(outcome.refused, "the file could not be written (is the disk full?)");
}

TEST(Recorder, ADiskThatFillsCountsWhatReachedIt) {
  constexpr std::size_t kDisk = 300 * 1024;
  std::string disk(kDisk, '\0');
  std::FILE* file = ::fmemopen(disk.data(), disk.size(), "w+");
  ASSERT_NE(file, nullptr);
  const NoiseRecording outcome = record_noise(file, RecordingSettings{"memory", 640, 25, 60, false, 1ull << 30});
  ASSERT_TRUE(outcome.report) << outcome.refused;
  const RecordingReport& report = *outcome.report;
  EXPECT_EQ(report.ended_by, "the file could not be written (is the disk full?)");
  EXPECT_FALSE(report.finished);
  EXPECT_LE(report.bytes, kDisk);
  EXPECT_GT(report.frames, 0u);
  // A player finds at least the frames the report counts in what the disk holds.
  const std::string folder = make_temp_dir();
  const std::string path = folder + "/filled.webm";
  std::ofstream(path, std::ios::binary).write(disk.data(), static_cast<std::streamsize>(disk.size()));
  const WebmContents video = read_webm(path);
  ASSERT_TRUE(video.parsed) << video.problem;
  EXPECT_GE(video.frames.size(), report.frames);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kavro::test
