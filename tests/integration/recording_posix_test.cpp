// A server killed in the middle of a recording leaves a file that plays up to within a second of
// the kill; one told to end (a signal, or its input closed) finishes the file first.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "integration/screenshots_fixture.hpp"
#include "support/webm_reading.hpp"

namespace kavro::test {
namespace {

using namespace std::chrono_literals;

TEST_F(Screenshots, AKilledRecordingPlaysToItsLastSecond) {
  McpClient client = start();
  start_simulator(client);
  const std::string path = root + "/killed.webm";
  const auto began = std::chrono::steady_clock::now();
  client.call_text("start_recording", {{"save_to", path}});
  for (int i = 0; i < 6; ++i) {
    std::this_thread::sleep_for(500ms);
    client.call_text("remote_press", {{"key", i % 2 ? "left" : "right"}});
  }
  const long long killed_at =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
  ::kill(static_cast<pid_t>(client.process.pid()), SIGKILL);
  client.process.wait();

  const WebmContents video = read_webm(path);
  ASSERT_TRUE(video.parsed) << video.problem;
  ASSERT_FALSE(video.frames.empty()) << video.problem;
  EXPECT_FALSE(video.has_cues) << "no proper end was written";
  EXPECT_TRUE(video.frames.front().key);
  EXPECT_GE(video.frames.back().ms, killed_at - 1000 - 200) << "frames up to within a second of the kill";
  EXPECT_GE(video.duration_ms, static_cast<double>(killed_at - 1000 - 200)) << "the length is kept up to date";
  EXPECT_LE(video.duration_ms, static_cast<double>(killed_at));
}

// Records a second and a half, then ends the server (SIGTERM, or its input closed): the file has
// its index and its whole length.
class RecordingEnd : public Screenshots {
 protected:
  void record_then_end(bool by_signal) {
    McpClient client = start();
    start_simulator(client);
    const std::string path = root + "/ended.webm";
    client.call_text("start_recording", {{"save_to", path}});
    client.call_text("remote_press", {{"key", "right"}});
    std::this_thread::sleep_for(1500ms);
    if (by_signal) ::kill(static_cast<pid_t>(client.process.pid()), SIGTERM);
    else client.process.close_stdin();
    EXPECT_EQ(client.process.wait(), 0);
    const WebmContents video = read_webm(path);
    ASSERT_TRUE(video.parsed) << video.problem;
    EXPECT_TRUE(video.has_cues);
    EXPECT_GE(video.duration_ms, 1500.0);
    ASSERT_FALSE(video.frames.empty());
    EXPECT_NEAR(static_cast<double>(video.frames.back().ms), video.duration_ms, 1.0);
  }
};

TEST_F(RecordingEnd, ASignalFinishesTheFile) { record_then_end(true); }
TEST_F(RecordingEnd, TheInputClosedFinishesTheFile) { record_then_end(false); }

}  // namespace
}  // namespace kavro::test
