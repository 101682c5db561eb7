// Screenshots on the portable path (what macOS runs): the window server's list and screencapture
// are stand-ins first on PATH, as the process tests' ps is; the stub, which shows no window here,
// is the simulator whose process they name. (The shared screenshot tests need a real window and
// are skipped here.)
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <thread>
#include <fstream>

#include "capture/image.hpp"
#include "integration/screenshots_fixture.hpp"
#include "support/webm_reading.hpp"

namespace kavro::test {

namespace fs = std::filesystem;

const ScreenshotPlatform kScreenshotPlatform = {
    false, "simulator", ps_listing_nothing,
    [](long long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }};

namespace {

void stand_in(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_all);
}

class MacScreenshots : public ::testing::Test {
 protected:
  MacScreenshots() : root(make_temp_dir()), port(support::free_loopback_port()) {
    fs::create_directories(root + "/sdk/tools/dax-tv-simulator");
    fs::copy_file(kStubBinary, root + "/sdk/tools/dax-tv-simulator/simulator");
    fs::create_directories(root + "/bin");
    stand_in(root + "/bin/ps", "#!/bin/sh\n");
    // The window list: what the test wrote; screencapture: notes its arguments, copies the
    // test's picture to the file it is given, and exits with the status the test chose.
    // The text recognition: keeps the picture it is given and answers what the test wrote.
    stand_in(root + "/bin/osascript",
             "#!/bin/sh\ncase \"$4\" in *VNRecognizeTextRequest*) cp \"$5\" " + root + "/read.png; cat " + root +
                 "/text.txt; exit $(cat " + root + "/read-status 2>/dev/null || echo 0);; esac\ncat " + root + "/windows.txt\n");
    // It also notes the mode of the folder it writes into, and takes its time while a file says so.
    stand_in(root + "/bin/screencapture",
                 "#!/bin/sh\necho \"$@\" >> " + root + "/screencapture.log\nfor last; do :; done\n"
                 "stat -c %a \"$(dirname \"$last\")\" >> " + root + "/modes.log\n"
                 "while [ -e " + root + "/slow ]; do sleep 0.05; done\n"
                 "cp " + root + "/picture.png \"$last\"\nexit $(cat " + root + "/capture-status 2>/dev/null || echo 0)\n");
    fs::create_directories(root + "/tmp");
    const Image picture(400, 300, std::vector<std::uint32_t>(400 * 300, 0xC80000));  // red
    std::ofstream(root + "/picture.png", std::ios::binary) << encode_png(picture);
  }
  ~MacScreenshots() override {
    if (pid) ::kill(static_cast<pid_t>(pid), SIGKILL);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  McpClient start() {
    ChildProcess::Options o;
    o.args = {"--tools", "all"};
    o.env = {{"PATH", root + "/bin:" + std::string(std::getenv("PATH"))},
             {"KAVRO_SDK_ROOT", root + "/sdk"},
             {"HOME", root},
             {"TMPDIR", root + "/tmp"},
             {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(port)},
             {"KAVRO_STATS", "off"}};
    o.cwd = root;
    McpClient client(o);
    client.initialize();
    std::smatch m;
    const std::string started = client.call_text("start_simulator", {{"wait_time", 200}});
    if (std::regex_search(started, m, std::regex(R"(Process ID: (\d+))"))) pid = std::stoll(m[1]);
    EXPECT_NE(pid, 0) << started;
    return client;
  }
  void windows(const std::string& lines) { std::ofstream(root + "/windows.txt") << lines; }
  std::string window(long long owner, int id, int width, int height, int layer = 0, bool onscreen = true) {
    return json{{"pid", owner}, {"id", id}, {"width", width}, {"height", height}, {"layer", layer}, {"onscreen", onscreen}}
               .dump() + "\n";
  }

  std::string root;
  unsigned short port;
  long long pid = 0;
};

// Of the simulator's windows on the normal layer and on screen, the largest is captured by id.
TEST_F(MacScreenshots, TheLargestWindowOnScreenIsCapturedById) {
  McpClient client = start();
  windows(window(pid + 1, 5, 3000, 2000) + window(pid, 6, 3000, 2000, 25) + window(pid, 7, 100, 50) +
          window(pid, 77, 800, 600) + window(pid, 8, 2000, 2000, 0, false));
  const json result = client.call("take_screenshot");
  ASSERT_EQ(result["content"].size(), 2u) << result.dump();
  EXPECT_TRUE(std::regex_match(result["content"][0]["text"].get<std::string>(),
                               std::regex(R"(Screenshot of the simulator's window \(process \d+\): 400x300 PNG, not scaled, \d+ bytes; fingerprint [0-9a-f]{16}\.)")))
      << result["content"][0]["text"];
  EXPECT_EQ(result["content"][1]["mimeType"], "image/png");
  const auto picture = decode_image(from_base64(result["content"][1].value("data", "")));
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 400);
  EXPECT_EQ(picture->at(10, 10), (std::array<int, 3>{200, 0, 0}));
  client.call("take_screenshot");
  // Into a folder of the user's temporary folder that nobody else may enter, named anew each time
  // (nobody can guess it), and removed with the picture.
  const std::string log = read_file(root + "/screencapture.log");
  std::smatch m;
  const std::regex capture("-x -o -l77 -t png (" + root + "/tmp/kavro-screenshot-[A-Za-z0-9]{6})/window\\.png\n");
  ASSERT_TRUE(std::regex_search(log, m, capture)) << log;
  const std::string first = m[1];
  ASSERT_TRUE(std::regex_search(m.suffix().first, log.cend(), m, capture)) << log;
  EXPECT_NE(m[1].str(), first);
  EXPECT_EQ(read_file(root + "/modes.log"), "700\n700\n");
  EXPECT_TRUE(fs::is_empty(root + "/tmp")) << "the temporary folders are removed";
}

TEST_F(MacScreenshots, FailuresSayWhatToDo) {
  McpClient client = start();
  const struct {
    std::string windows;
    const char* capture_status;
    std::string text;
  } cases[] = {
      {"", "0", "The simulator (process " + std::to_string(pid) +
                    ") has no window on the screen. If it has just started, wait a moment and try again."},
      {window(pid, 9, 800, 600, 0, false), "0", "The simulator's window is minimised or hidden: restore it, then try again."},
      {window(pid, 9, 800, 600), "1",
       "macOS did not let the server capture the simulator's window: allow the program that runs the server (your "
       "MCP host, or the terminal) under System Settings > Privacy & Security > Screen Recording, restart it, and "
       "try again."},
  };
  for (const auto& c : cases) {
    windows(c.windows);
    std::ofstream(root + "/capture-status") << c.capture_status;
    const json result = client.call("take_screenshot");
    EXPECT_EQ(result["content"].dump(), json::array({{{"type", "text"}, {"text", c.text}}}).dump());
    EXPECT_EQ(result["isError"], true);
  }
  EXPECT_TRUE(fs::is_empty(root + "/tmp")) << "a failed capture leaves nothing behind";
}

// A recording on macOS is made of its captures, at whatever rate screencapture allows: the same
// WebM file.
TEST_F(MacScreenshots, ARecordingIsMadeOfItsCaptures) {
  McpClient client = start();
  windows(window(pid, 77, 800, 600));
  const std::string path = root + "/mac.webm";
  client.call_text("start_recording", {{"save_to", path}, {"captions", false}});
  // Each frame looked at is a capture of its own: three of them, however busy the machine.
  const auto captures = [&] {
    const std::string log = read_file(root + "/screencapture.log");
    return std::count(log.begin(), log.end(), '\n');
  };
  EXPECT_TRUE(wait_until([&] { return captures() >= 3; }));
  const std::string text = client.call("stop_recording")["content"][0]["text"];
  EXPECT_EQ(text.rfind("Recorded ", 0), 0u) << text;
  EXPECT_NE(text.find(": 400x300 WebM (VP8), "), std::string::npos) << text;
  const WebmContents video = read_webm(path);
  ASSERT_TRUE(video.parsed) << video.problem;
  EXPECT_TRUE(video.has_cues);
  ASSERT_FALSE(video.frames.empty());
  const auto [r, g, b] = video.frames.back().picture.at(200, 150);
  EXPECT_GT(r, 180);
  EXPECT_LT(g + b, 40);
}

// A capture cancelled while screencapture runs leaves nothing behind either.
TEST_F(MacScreenshots, ACancelledCaptureLeavesNothingBehind) {
  McpClient client = start();
  windows(window(pid, 9, 800, 600));
  std::ofstream(root + "/slow") << "slow";
  client.process.send(R"({"jsonrpc":"2.0","id":500,"method":"tools/call","params":{"name":"take_screenshot"}})");
  ASSERT_TRUE(wait_until([&] { return fs::exists(root + "/modes.log"); }));  // screencapture runs
  EXPECT_FALSE(fs::is_empty(root + "/tmp"));
  client.process.send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":500}})");
  EXPECT_TRUE(wait_until([&] { return fs::is_empty(root + "/tmp"); }));
  fs::remove(root + "/slow");
  EXPECT_EQ(client.request("ping")["result"], json::object());  // no answer came for the cancelled call
  for (const json& seen : client.seen) EXPECT_NE(seen.value("id", json()), 500) << seen.dump().substr(0, 200);
}

// The screen is read by the system's text recognition: it is given the picture (dark text on
// white), and the lines it finds are placed on the picture a screenshot gives, the right way up.
TEST_F(MacScreenshots, TheSystemReadsTheText) {
  std::vector<std::uint32_t> pixels(400 * 300, 0xFFFFFF);
  for (int y = 100; y < 124; ++y)
    for (int x = 60; x < 200; x += 8) pixels[y * 400 + x] = pixels[y * 400 + x + 1] = 0x101010;  // strokes of ink
  std::ofstream(root + "/picture.png", std::ios::binary) << encode_png(Image(400, 300, std::move(pixels)));
  std::ofstream(root + "/text.txt") << R"({"text":"Live TV","confidence":0.5,"x":0.25,"y":0.5,"width":0.5,"height":0.25})"
                                    << "\nnot a line\n";
  McpClient client = start();
  windows(window(pid, 9, 400, 300));
  const json read = client.call("read_screen_text");
  ASSERT_FALSE(read.value("isError", false)) << read.dump();
  const json& lines = read["structuredContent"]["lines"];
  ASSERT_EQ(lines.size(), 1u) << read.dump();
  EXPECT_EQ(lines[0]["text"], "Live TV");
  EXPECT_EQ(lines[0]["box"], (json{{"x", 100}, {"y", 75}, {"width", 200}, {"height", 75}}));
  EXPECT_EQ(lines[0]["confidence"], 50);
  const std::optional<Image> given = decode_png(read_file(root + "/read.png"));
  ASSERT_TRUE(given.has_value());
  EXPECT_EQ(given->pixels()[0] & 0xFFFFFF, 0xFFFFFFu) << "paper is white";
  EXPECT_TRUE(fs::is_empty(root + "/tmp")) << "the picture given is not left behind";

  // A recognition that fails says so.
  std::ofstream(root + "/read-status") << 1;
  EXPECT_EQ(client.call_text("read_screen_text"),
            "The screen's text could not be read: macOS's text recognition (through osascript) failed. It needs macOS "
            "10.15 or later.");
}

}  // namespace
}  // namespace kavro::test
