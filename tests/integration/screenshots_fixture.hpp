#pragma once
// The screenshot tests' fixture: the server with the full tool set, the stub as the SDK's
// simulator, a display, and the images decoded. What differs per system is a row
// (kScreenshotPlatform, in screenshots_*_test.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "support/build_paths.hpp"
#include "support/image_decoding.hpp"
#include "support/mcp_client.hpp"
#include "support/wait.hpp"
#include "support/x_display.hpp"

namespace kavro::test {

struct ScreenshotPlatform {
  bool captures;               // whether this build takes screenshots on this system
  const char* simulator_name;  // the simulator's file name in the SDK
  // The environment that makes the process search find no other test's simulator.
  std::map<std::string, std::string> (*stand_ins)(const std::string& root);
  void (*end)(long long pid);  // ends a simulator the test started, whatever happened
};
extern const ScreenshotPlatform kScreenshotPlatform;

// POSIX systems' stand-ins: a ps first on PATH that lists nothing.
inline std::map<std::string, std::string> ps_listing_nothing(const std::string& root) {
  std::filesystem::create_directories(root + "/bin");
  std::ofstream(root + "/bin/ps") << "#!/bin/sh\n";
  std::filesystem::permissions(root + "/bin/ps", std::filesystem::perms::owner_all);
  return {{"PATH", root + "/bin:" + std::string(std::getenv("PATH"))}};
}

// An app installed on the simulator (its package made in `folder`), once it is listed: its id.
inline std::string install_an_app(McpClient& client, const std::string& folder) {
  std::ofstream(folder + "/app.wgt") << "app";
  EXPECT_EQ(client.call_text("install_app", {{"path", folder + "/app.wgt"}}).rfind("Application installation initiated", 0), 0u);
  std::string id;
  EXPECT_TRUE(wait_until([&] {
    std::smatch m;
    const std::string apps = client.call_text("list_apps");
    if (!std::regex_search(apps, m, std::regex(R"(ID: (\S+))"))) return false;
    id = m[1];
    return true;
  }));
  return id;
}

class Screenshots : public ::testing::Test {
 protected:
  // `xvfb_options`: further options of the test's own display (Linux).
  explicit Screenshots(const std::vector<std::string>& xvfb_options = {})
      : display(xvfb_options), root(make_temp_dir()), port(support::free_loopback_port()) {
    const std::filesystem::path exe = std::filesystem::path(root) / "sdk" / "tools" / "dax-tv-simulator" / kScreenshotPlatform.simulator_name;
    std::filesystem::create_directories(exe.parent_path());
    std::filesystem::create_directories(root + "/home");
    std::filesystem::copy_file(kStubBinary, exe);
  }
  void SetUp() override {
    if (!kScreenshotPlatform.captures) GTEST_SKIP() << "this build takes no screenshots on this system";
    ASSERT_TRUE(display.ready());
  }
  ~Screenshots() override {
    for (long long pid : simulators) kScreenshotPlatform.end(pid);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }

  // The server with the full tool set and the simulator started, on the display (or none).
  McpClient start(bool with_display = true, const std::map<std::string, std::string>& more_env = {}) {
    ChildProcess::Options o;
    o.args = {"--tools", "all"};
    // No other test's simulator is found: the process search lists nothing.
    o.env = kScreenshotPlatform.stand_ins(root);
    o.env.insert({{"KAVRO_SDK_ROOT", root + "/sdk"},
             {"HOME", root + "/home"},
             {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(port)},
             {"KAVRO_STATS", "off"}});
    o.env.insert(more_env.begin(), more_env.end());
    if (with_display && !display.name().empty()) o.env["DISPLAY"] = display.name();
    else o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    o.cwd = root;
    McpClient client(server, o);
    client.initialize();
    return client;
  }
  // Started, once its API answers (the start's wait is short of a busy machine's) and, with a
  // display, once its window is up.
  void start_simulator(McpClient& client, bool window = true) {
    const std::string started = client.call_text("start_simulator", {{"wait_time", 300}});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(started, m, std::regex(R"(Process ID: (\d+))"))) << started;
    simulators.push_back(std::stoll(m[1]));
    ASSERT_TRUE(wait_until([&] { return !client.call("get_display_info").value("isError", false); }));
    if (window) {
      ASSERT_TRUE(wait_until([&] { return client.call("take_screenshot", {{"max_width", 16}})["content"].size() == 2; }));
    }
  }


 public:
  // The picture of a screenshot's image item, checked to be what the item says it is.
  static Decoded picture(const json& item, const char* mime = "image/png") {
    EXPECT_EQ(item["type"], "image") << item.dump().substr(0, 300);
    EXPECT_EQ(item["mimeType"], mime);
    const auto decoded = decode_image(from_base64(item.value("data", "")));
    EXPECT_TRUE(decoded) << "the image does not decode";
    return decoded.value_or(Decoded{});
  }

  // Whether the focus ring (yellow) surrounds the tile at column, row of the 1920x1080 home
  // screen (tiles 420x256, 48 apart, below a menu row of 120), in a picture scaled by `scale`.
  static bool focus_on(const Decoded& d, int column, int row, double scale) {
    const int x = static_cast<int>((36 + 468 * column) * scale);
    const int y = static_cast<int>((168 + 304 * row + 128) * scale);
    const auto [r, g, b] = d.at(x, y);
    return r > 200 && g > 170 && b < 60;
  }

 protected:
  XDisplay display;
  std::string server = McpClient::server_binary();  // how start() runs the server
  std::string root;
  unsigned short port;
  std::vector<long long> simulators;  // ended with the test, whatever happened
};

}  // namespace kavro::test
