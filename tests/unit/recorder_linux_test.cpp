// A recording whose file cannot be written (the disk is full: Linux's /dev/full refuses every
// write) ends by itself and says why; the server goes on.
#include <gtest/gtest.h>

#include <cstdio>

#include "unit/noise_recording.hpp"

namespace kavro::test {
namespace {

TEST(Recorder, AFullDiskEndsTheRecordingAndSaysWhy) {
  std::FILE* file = std::fopen("/dev/full", "wb");
  ASSERT_NE(file, nullptr);
  const std::optional<RecordingReport> report =
      record_noise(file, RecordingSettings{"/dev/full", 640, 25, 60, false, 256 * 1024});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->ended_by, "the file could not be written (is the disk full?)");
  EXPECT_FALSE(report->finished);
}

}  // namespace
}  // namespace kavro::test
