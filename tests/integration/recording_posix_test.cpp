// A server killed in the middle of a recording leaves a file that plays up to within a second of
// the kill; one told to end (a signal, or its input closed) finishes the file first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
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

// A finished recording is read back only while its path names the very file the server wrote:
// nothing put in its place is served, or even opened where it could hold the server up (a FIFO
// no writer opens, a device), and every other request is answered meanwhile.
TEST_F(Screenshots, ARecordingIsServedOnlyAsTheFileItWrote) {
  namespace fs = std::filesystem;
  McpClient client = start();
  start_simulator(client);
  const std::string path = root + "/kept.webm";
  client.call_text("start_recording", {{"save_to", path}});
  std::this_thread::sleep_for(300ms);
  client.call("stop_recording");
  const std::string uri = "file://" + path;
  const std::string original = read_file(path);
  const std::string secret = root + "/secret";
  std::ofstream(secret) << "root:*:the secret";
  const auto write = [&](const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; };
  const struct {
    const char* what;
    std::function<bool()> put;  // false: this system does not let the test make it
  } swaps[] = {
      {"a link to another file", [&] { return ::symlink(secret.c_str(), path.c_str()) == 0; }},
      {"another file of its size", [&] { write(std::string(original.size(), 'x')); return true; }},
      {"a copy of it (another file)", [&] { write(original); return true; }},
      {"a FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }},
      {"a folder", [&] { return fs::create_directory(path); }},
      {"a device", [&] { return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},  // needs root
  };
  const json served = client.request("resources/read", {{"uri", uri}});
  ASSERT_TRUE(served.contains("result")) << served.dump().substr(0, 300);
  ASSERT_EQ(from_base64(served["result"]["contents"][0].value("blob", "")), original) << "the file itself is served";
  for (const auto& swap : swaps) {
    fs::remove_all(path);
    if (!swap.put()) continue;
    // The read and a ping at once: the ping is answered, and so is the read, with nothing of what is there.
    client.process.send(json{{"jsonrpc", "2.0"}, {"id", "read"}, {"method", "resources/read"}, {"params", {{"uri", uri}}}}.dump());
    client.process.send(R"({"jsonrpc":"2.0","id":"ping","method":"ping"})");
    EXPECT_EQ(client.await_id("ping", 2s)["result"], json::object()) << swap.what;
    const json read = client.await_id("read", 2s);
    EXPECT_EQ(read["error"]["code"], -32002) << swap.what << ": " << read.dump().substr(0, 200);
    const json listed = client.request("resources/list")["result"]["resources"];
    for (const json& record : listed) EXPECT_NE(record["uri"], uri) << swap.what;
  }
  fs::remove_all(path);
}

}  // namespace
}  // namespace kavro::test
