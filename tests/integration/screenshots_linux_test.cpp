// Screenshots through the built binary on a private Xvfb: the stub simulator, started by
// start_simulator as the SDK's simulator, draws its screen in an X window; the server's images are
// decoded and looked at.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/build_paths.hpp"
#include "support/image_decoding.hpp"
#include "support/mcp_client.hpp"
#include "support/wait.hpp"
#include "support/x_display.hpp"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Screenshots : public ::testing::Test {
 protected:
  Screenshots() : root(make_temp_dir()), port(support::free_loopback_port()) {
    const fs::path exe = fs::path(root) / "sdk" / "tools" / "dax-tv-simulator" / "simulator";
    fs::create_directories(exe.parent_path());
    fs::create_directories(root + "/home");
    fs::copy_file(kStubBinary, exe);
  }
  ~Screenshots() override {
    for (long long pid : simulators) ::kill(static_cast<pid_t>(pid), SIGKILL);
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // The server with the full tool set and the simulator started, on the display (or none).
  McpClient start(bool with_display = true) {
    ChildProcess::Options o;
    o.args = {"--tools", "all"};
    // No other test's simulator is found: the process search lists nothing.
    fs::create_directories(root + "/bin");
    std::ofstream(root + "/bin/ps") << "#!/bin/sh\n";
    fs::permissions(root + "/bin/ps", fs::perms::owner_all);
    o.env = {{"PATH", root + "/bin:" + std::string(std::getenv("PATH"))},
             {"KAVRO_SDK_ROOT", root + "/sdk"},
             {"HOME", root + "/home"},
             {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(port)},
             {"KAVRO_STATS", "off"}};
    if (with_display) o.env["DISPLAY"] = display.name();
    else o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    o.cwd = root;
    McpClient client(o);
    client.initialize();
    return client;
  }
  // Started, and (with a display) once its window is up.
  void start_simulator(McpClient& client, bool window = true) {
    const std::string started = client.call_text("start_simulator", {{"wait_time", 300}});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(started, m, std::regex(R"(Process ID: (\d+))"))) << started;
    simulators.push_back(std::stoll(m[1]));
    if (window) {
      ASSERT_TRUE(wait_until([&] { return client.call("take_screenshot", {{"max_width", 16}})["content"].size() == 2; }));
    }
  }

  // The picture of a screenshot's image item, checked to be what the item says it is.
  static Decoded picture(const json& item, const char* mime = "image/png") {
    EXPECT_EQ(item["type"], "image") << item.dump().substr(0, 300);
    EXPECT_EQ(item["mimeType"], mime);
    const auto decoded = decode_image(from_base64(item.value("data", "")));
    EXPECT_TRUE(decoded) << "the image does not decode";
    return decoded.value_or(Decoded{});
  }

  // Whether the focus ring (yellow) surrounds the tile at column, row of the 1920x1080 home
  // screen, in a picture scaled by `scale`.
  static bool focus_on(const Decoded& d, int column, int row, double scale) {
    const int x = static_cast<int>((36 + 468 * column) * scale);
    const int y = static_cast<int>((48 + 344 * row + 148) * scale);
    const auto [r, g, b] = d.at(x, y);
    return r > 200 && g > 170 && b < 60;
  }

  XDisplay display;
  std::string root;
  unsigned short port;
  std::vector<long long> simulators;  // ended with the test, whatever happened
};

TEST_F(Screenshots, TheAgentSeesWhereTheFocusWent) {
  ASSERT_TRUE(display.ready());
  McpClient client = start();
  start_simulator(client);
  // The window: the 1920x1080 screen and the remote (240) beside it, scaled to 1280 wide.
  json result = client.call("take_screenshot");
  ASSERT_EQ(result["content"].size(), 2u) << result.dump().substr(0, 500);
  EXPECT_TRUE(std::regex_match(result["content"][0]["text"].get<std::string>(),
                               std::regex(R"(Screenshot of the simulator's window \(process \d+\): 1280x640 PNG, )"
                                          R"(scaled from 2160x1080, \d+ (KB|bytes)\.)")))
      << result["content"][0]["text"];
  const double scale = 1280.0 / 2160;
  Decoded home = picture(result["content"][1]);
  EXPECT_EQ(home.width, 1280);
  EXPECT_EQ(home.height, 640);
  EXPECT_TRUE(focus_on(home, 0, 0, scale));
  EXPECT_FALSE(focus_on(home, 1, 0, scale));

  result = client.call("press_keys", {{"keys", {"right"}}, {"screenshot", true}, {"settle_ms", 300}});
  ASSERT_EQ(result["content"].size(), 3u) << result.dump().substr(0, 500);
  EXPECT_EQ(result["content"][0]["text"], "Pressed 1 key: right (100ms each, 300ms apart)");
  Decoded moved = picture(result["content"][2]);
  EXPECT_FALSE(focus_on(moved, 0, 0, scale));
  EXPECT_TRUE(focus_on(moved, 1, 0, scale));

  // Without the remote the window is the screen alone; asked wide enough, it comes unscaled.
  EXPECT_EQ(client.call_text("toggle_remote_visibility"), "Remote control visibility toggled successfully");
  EXPECT_TRUE(wait_until([&] {
    return client.call("take_screenshot", {{"max_width", 4000}})["content"][0]["text"].get<std::string>().find(
               ": 1920x1080 PNG, not scaled, ") != std::string::npos;
  }));
  Decoded screen = picture(client.call("take_screenshot", {{"format", "jpeg"}, {"quality", 60}})["content"][1], "image/jpeg");
  EXPECT_EQ(screen.width, 1280);
  EXPECT_EQ(screen.height, 720);
}

TEST_F(Screenshots, SavedToAFileWithALinkToIt) {
  ASSERT_TRUE(display.ready());
  McpClient client = start();
  start_simulator(client);
  const std::string file = root + "/shots/screen.png";
  fs::create_directories(root + "/shots");
  json result = client.call("take_screenshot", {{"save_to", file}});
  ASSERT_EQ(result["content"].size(), 2u) << result.dump();
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().rfind("Saved the simulator's window (process ", 0), 0u);
  EXPECT_NE(result["content"][0]["text"].get<std::string>().find(") to " + file + ": 1280x640 PNG, scaled from 2160x1080, "),
            std::string::npos) << result["content"][0]["text"];
  EXPECT_EQ(result["content"][1].dump(), json({{"type", "resource_link"}, {"uri", "file://" + file},
                                               {"name", "screen.png"}, {"mimeType", "image/png"}}).dump());
  const auto saved = decode_image(read_file(file));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 1280);

  const struct {
    std::string save_to;
    std::string text;
  } refused[] = {
      {root + "/shots", "save_to names a folder: " + root + "/shots. Give the path of a file in it, for example " +
                            root + "/shots/screen.png."},
      {root + "/missing/screen.png", "The folder of save_to does not exist: " + root +
                                         "/missing. Create it first, or choose a path in a folder that exists."},
  };
  for (const auto& c : refused) {
    result = client.call("take_screenshot", {{"save_to", c.save_to}});
    EXPECT_EQ(result["content"].dump(), json::array({{{"type", "text"}, {"text", c.text}}}).dump());
    EXPECT_EQ(result["isError"], true);
  }
}

// After a launch the app's mark slides in for most of a second: the still-screen wait returns
// once it rests, with the mark in the middle.
TEST_F(Screenshots, TheStillWaitReturnsOnceTheAnimationEnds) {
  ASSERT_TRUE(display.ready());
  McpClient client = start();
  start_simulator(client);
  std::ofstream(root + "/app.wgt") << "app";
  ASSERT_EQ(client.call_text("install_app", {{"path", root + "/app.wgt"}}).rfind("Application installation initiated", 0), 0u);
  std::string id;
  ASSERT_TRUE(wait_until([&] {
    std::smatch m;
    const std::string apps = client.call_text("list_apps");
    if (!std::regex_search(apps, m, std::regex(R"(ID: (\S+))"))) return false;
    id = m[1];
    return true;
  }));
  ASSERT_EQ(client.call_text("launch_app", {{"appId", id}}).rfind("Application launched successfully", 0), 0u);
  const auto asked = std::chrono::steady_clock::now();
  json result = client.call("take_screenshot", {{"wait_until_still", true}, {"max_width", 4000}});
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 400ms) << "it returned before the mark came to rest";
  ASSERT_EQ(result["content"].size(), 2u) << result.dump().substr(0, 500);
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().find("still changing"), std::string::npos);
  const Decoded still = picture(result["content"][1]);
  EXPECT_EQ(still.at(960, 540), (std::array<int, 3>{255, 255, 255})) << "the mark rests in the middle";
}

TEST_F(Screenshots, FailuresSayWhatToDo) {
  ASSERT_TRUE(display.ready());
  McpClient client = start(false);
  json result = client.call("take_screenshot");
  EXPECT_EQ(result["content"][0]["text"],
            "The simulator is not running: start it with start_simulator, then take the screenshot.");
  EXPECT_EQ(result["isError"], true);
  start_simulator(client, false);
  result = client.call("take_screenshot");
  EXPECT_EQ(result["content"][0]["text"],
            "No X display: DISPLAY is not set. Start the server with DISPLAY set to the display the simulator runs "
            "on (for example :0).");
  EXPECT_EQ(result["isError"], true);
  result = client.call("press_keys", {{"keys", {"down"}}, {"delay_ms", 0}, {"screenshot", true}, {"settle_ms", 0}});
  EXPECT_EQ(result["content"].dump(),
            json::array({{{"type", "text"},
                          {"text", "Pressed 1 key: down (100ms each, 0ms apart)\n\nNo screenshot: No X display: DISPLAY "
                                   "is not set. Start the server with DISPLAY set to the display the simulator runs on "
                                   "(for example :0)."}}})
                .dump());
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(client.call_text("stop_simulator", {{"force", true}}).rfind("✅ Kavro Web Simulator closed", 0), 0u);
}

}  // namespace
}  // namespace kavro::test
