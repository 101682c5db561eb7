// Recordings through the built binary: the stub's window recorded while keys are pressed, the
// file read back as a player reads it (libwebm's parser, libvpx's decoder) and compared with
// screenshots taken at its start and end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "integration/screenshots_fixture.hpp"
#include "support/webm_reading.hpp"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The rows above the caption band of a 1280x640 video (a band is a eleventh of the height).
constexpr int kAboveCaptions = 640 - 640 / 11;
// The same picture within VP8's loss.
constexpr double kSamePicture = 30.0;

long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

TEST_F(Screenshots, ARecordingPlaysWhatHappenedInItsTime) {
  McpClient client = start();
  start_simulator(client);
  const Decoded before = picture(client.call("take_screenshot")["content"][1]);
  const std::string path = root + "/session.webm";
  const auto began = Clock::now();
  const std::string started = client.call_text("start_recording", {{"save_to", path}});
  const auto answered = Clock::now();
  EXPECT_TRUE(std::regex_match(started, std::regex(R"(Recording the simulator's window \(process \d+\) to )" +
                                                   std::regex_replace(path, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                                                   R"(: at most 25 frames a second, at most 1280 pixels wide, for at most 600 s, with the tool calls as captions\. Stop it with stop_recording\.)")))
      << started;
  json again = client.call("start_recording");
  EXPECT_TRUE(again.value("isError", false));
  EXPECT_EQ(again["content"][0]["text"].get<std::string>().rfind("A recording is running already: " + path + " (for ", 0), 0u)
      << again.dump();
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(400ms);
    client.call_text("remote_press", {{"key", "right"}});
  }
  std::this_thread::sleep_for(2500ms);  // the last caption is gone
  const Decoded after = picture(client.call("take_screenshot")["content"][1]);
  const long long asked_to_stop = ms_since(answered);
  const json stopped = client.call("stop_recording");
  const long long took = ms_since(began);
  ASSERT_EQ(stopped["content"].size(), 3u) << stopped.dump().substr(0, 400);
  const std::string text = stopped["content"][0]["text"];
  std::smatch m;
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(Recorded (\d+\.\d) s of the simulator's window to (.+): 1280x640 WebM \(VP8\), (\d+) frames \((\d+\.\d) a second on average, 25 at most\), (\d+ KB|\d+ bytes)\.)")))
      << text;
  EXPECT_EQ(m[2], path);
  EXPECT_EQ(stopped["content"][1]["type"], "resource_link");
  EXPECT_EQ(stopped["content"][1]["mimeType"], "video/webm");
  EXPECT_EQ(stopped["content"][1]["name"], "session.webm");
  EXPECT_EQ(picture(stopped["content"][2], "image/jpeg").width, 1280);

  const WebmContents video = read_webm(path);
  ASSERT_TRUE(video.parsed) << video.problem;
  EXPECT_EQ(video.problem, "");
  EXPECT_EQ(video.width, 1280);
  EXPECT_EQ(video.height, 640);
  EXPECT_TRUE(video.has_cues);
  // Its length is the server's time from start to stop: what the client saw between the answer to
  // start and the request to stop at least, between the request to start and the answer to stop at
  // most (each answer may wait on a loaded machine).
  EXPECT_GE(video.duration_ms, static_cast<double>(asked_to_stop) - 20);
  EXPECT_LE(video.duration_ms, static_cast<double>(took) + 20);
  ASSERT_GE(video.frames.size(), 6u);
  EXPECT_EQ(std::to_string(video.frames.size()), m[3].str());
  EXPECT_TRUE(video.frames.front().key);
  for (std::size_t i = 1; i < video.frames.size(); ++i) EXPECT_GT(video.frames[i].ms, video.frames[i - 1].ms) << i;
  EXPECT_NEAR(static_cast<double>(video.frames.back().ms), video.duration_ms, 1.0);
  EXPECT_GE(psnr(video.frames.front().picture, before, kAboveCaptions), kSamePicture);
  EXPECT_GE(psnr(video.frames.back().picture, after, kAboveCaptions), kSamePicture);
  EXPECT_LT(psnr(video.frames.front().picture, video.frames.back().picture, kAboveCaptions), kSamePicture)
      << "the focus moved";
  // A still screen costs no frames; the key presses and the captions a few each.
  EXPECT_LT(video.frames.size(), 60u);
}

TEST_F(Screenshots, ARecordingEndsByItselfAndSaysWhy) {
  McpClient client = start();
  start_simulator(client);
  const std::string wrong = client.call("start_recording", {{"save_to", root + "/a.mp4"}})["content"][0]["text"];
  EXPECT_EQ(wrong, "save_to must end in .webm for a recording: " + root + "/a.mp4. Choose a name that ends in .webm.");
  const json none = client.call("stop_recording");
  EXPECT_TRUE(none.value("isError", false));
  EXPECT_EQ(none["content"][0]["text"], "No recording is running: start one with start_recording.");

  const std::string path = root + "/short.webm";
  client.call_text("start_recording", {{"save_to", path}, {"max_seconds", 1}, {"fps", 5}});
  std::this_thread::sleep_for(2s);
  const std::string text = client.call("stop_recording")["content"][0]["text"];
  EXPECT_EQ(text.rfind("The recording had ended by itself: max_seconds (1 s). Recorded 1.0 s of the simulator's window to " +
                           path + ": 1280x640 WebM (VP8), ",
                       0),
            0u)
      << text;
  const WebmContents video = read_webm(path);
  ASSERT_TRUE(video.parsed) << video.problem;
  EXPECT_TRUE(video.has_cues);
  EXPECT_NEAR(video.duration_ms, 1000.0, 60.0);
  EXPECT_EQ(client.call("stop_recording")["content"][0]["text"],
            "No recording is running: start one with start_recording.");
  // A client that does not share the file system reads it as a resource.
  const json listed = client.request("resources/list")["result"]["resources"];
  ASSERT_EQ(listed.size(), 2u) << listed.dump();  // the live view and the recording
  EXPECT_EQ(listed[1]["name"], "short.webm");
  EXPECT_EQ(listed[1]["mimeType"], "video/webm");
  const json read = client.request("resources/read", {{"uri", listed[1]["uri"]}})["result"]["contents"];
  ASSERT_EQ(read.size(), 1u) << read.dump().substr(0, 300);
  EXPECT_EQ(read[0]["mimeType"], "video/webm");
  EXPECT_EQ(from_base64(read[0].value("blob", "")), read_file(path));
  EXPECT_EQ(client.request("resources/read", {{"uri", "file://" + root + "/other.webm"}})["error"]["code"], -32002)
      << "only the server's own recordings";
}

// A report says what its file holds: a recording stopped at once counts its frames as the file
// holds them, and their rate as no more than was asked for (the frame that closes the file is
// no capture). One that ended by itself is told by the next start, since the next stop reports
// the new one.
TEST_F(Screenshots, AReportSaysWhatTheFileHolds) {
  McpClient client = start();
  start_simulator(client);
  const std::string at_once = root + "/at_once.webm";
  client.call_text("start_recording", {{"save_to", at_once}});
  const std::string text = client.call("stop_recording")["content"][0]["text"];
  std::smatch m;
  ASSERT_TRUE(std::regex_search(text, m, std::regex(R"(, (\d+) frames \((\d+\.\d) a second on average, 25 at most\))"))) << text;
  EXPECT_LE(std::stod(m[2]), 25.0) << text;
  const WebmContents video = read_webm(at_once);
  ASSERT_TRUE(video.parsed) << video.problem;
  EXPECT_EQ(std::to_string(video.frames.size()), m[1].str());

  const std::string ended = root + "/ended.webm", next = root + "/next.webm";
  client.call_text("start_recording", {{"save_to", ended}, {"max_seconds", 1}});
  std::this_thread::sleep_for(1600ms);
  const std::string started = client.call_text("start_recording", {{"save_to", next}});
  EXPECT_EQ(started.rfind("The recording had ended by itself: max_seconds (1 s). Recorded 1.0 s of the simulator's window to " +
                              ended + ": 1280x640 WebM (VP8), ",
                          0),
            0u)
      << started;
  EXPECT_NE(started.find(". Recording the simulator's window (process "), std::string::npos) << started;
  const std::string stopped = client.call("stop_recording")["content"][0]["text"];
  EXPECT_EQ(stopped.rfind("Recorded ", 0), 0u) << stopped;
  EXPECT_NE(stopped.find(" to " + next + ": "), std::string::npos) << stopped;
}

// A simulator that stops and starts again during a recording does not end it: the last picture
// stays, and the new window is recorded when it comes.
TEST_F(Screenshots, ARecordingGoesOnThroughARestart) {
  McpClient client = start();
  start_simulator(client);
  const std::string path = root + "/restart.webm";
  client.call_text("start_recording", {{"save_to", path}, {"captions", false}});
  client.call("press_keys", {{"keys", {"right", "right", "down"}}, {"delay_ms", 0}});
  std::this_thread::sleep_for(500ms);
  ASSERT_EQ(client.call_text("stop_simulator").rfind("✅ Kavro Web Simulator closed successfully via web request", 0), 0u);
  std::this_thread::sleep_for(1500ms);
  start_simulator(client);
  json home;
  ASSERT_TRUE(wait_until([&] {
    home = client.call("take_screenshot", {{"wait_until_still", true}});
    return home["content"].size() == 2 && focus_on(picture(home["content"][1]), 0, 0, 1280.0 / 2160);
  }));
  // The recording looks for a window that went once a second: it has seen the new one by then.
  std::this_thread::sleep_for(1500ms);
  const std::string text = client.call("stop_recording")["content"][0]["text"];
  EXPECT_EQ(text.rfind("Recorded ", 0), 0u) << text;
  const WebmContents video = read_webm(path);
  ASSERT_TRUE(video.parsed) << video.problem;
  ASSERT_FALSE(video.frames.empty());
  EXPECT_GE(psnr(video.frames.back().picture, picture(home["content"][1]), kAboveCaptions), kSamePicture)
      << "the new window is recorded";
  bool moved_focus_seen = false;
  for (const VideoFrame& frame : video.frames) moved_focus_seen = moved_focus_seen || focus_on(frame.picture, 2, 1, 1280.0 / 2160);
  EXPECT_TRUE(moved_focus_seen);
}

}  // namespace
}  // namespace kavro::test
