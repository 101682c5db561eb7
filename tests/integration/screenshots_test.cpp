// Screenshots through the built binary: the stub simulator, started by start_simulator as the
// SDK's simulator, draws its screen in a window (X on a private Xvfb on Linux; GDI under wine, on
// the Xvfb that scripts/test-windows.sh starts); the server's images are decoded and looked at.
// What differs per system is a row (screenshots_*_test.cpp).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/build_paths.hpp"
#include "support/image_decoding.hpp"
#include "support/mcp_client.hpp"
#include "support/wait.hpp"
#include "integration/screenshots_fixture.hpp"
#include "support/x_display.hpp"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


TEST_F(Screenshots, TheAgentSeesWhereTheFocusWent) {
  McpClient client = start();
  start_simulator(client);
  // The window: the 1920x1080 screen and the remote (240) beside it, scaled to 1280 wide.
  json result = client.call("take_screenshot");
  ASSERT_EQ(result["content"].size(), 2u) << result.dump().substr(0, 500);
  EXPECT_TRUE(std::regex_match(result["content"][0]["text"].get<std::string>(),
                               std::regex(R"(Screenshot of the simulator's window \(process \d+\): 1280x640 PNG, )"
                                          R"(scaled from 2160x1080, \d+ (KB|bytes); fingerprint [0-9a-f]{16}\.)")))
      << result["content"][0]["text"];
  const double scale = 1280.0 / 2160;
  Decoded home = picture(result["content"][1]);
  EXPECT_EQ(home.width, 1280);
  EXPECT_EQ(home.height, 640);
  EXPECT_TRUE(focus_on(home, 0, 0, scale));
  EXPECT_FALSE(focus_on(home, 1, 0, scale));

  result = client.call("press_keys", {{"keys", {"right"}}, {"screenshot", true}, {"settle_ms", 300}});
  ASSERT_EQ(result["content"].size(), 3u) << result.dump().substr(0, 500);
  // What changed: the tile the focus left and the one it reached, on the same picture.
  EXPECT_TRUE(std::regex_match(result["content"][0]["text"].get<std::string>(),
                               std::regex(R"(Pressed 1 key: right \(100ms each, 300ms apart\)\nScreen still after \d+ ms )"
                                          R"(\(fingerprint [0-9a-f]{16}\); changed on the 1280x640 picture: )"
                                          R"(18,90 269x171; 296,90 269x171\.)")))
      << result["content"][0]["text"];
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
  McpClient client = start();
  start_simulator(client);
  const std::string file = root + "/shots/screen.png";
  fs::create_directories(root + "/shots");
  json result = client.call("take_screenshot", {{"save_to", file}});
  ASSERT_EQ(result["content"].size(), 2u) << result.dump();
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().rfind("Saved the simulator's window (process ", 0), 0u);
  EXPECT_NE(result["content"][0]["text"].get<std::string>().find(") to " + fs::absolute(file).string() +
                                                                  ": 1280x640 PNG, scaled from 2160x1080, "),
            std::string::npos) << result["content"][0]["text"];
  const json& link = result["content"][1];
  EXPECT_EQ(link["type"], "resource_link");
  const std::string uri = link.value("uri", "");
  EXPECT_EQ(uri.rfind("file://", 0), 0u) << uri;
  EXPECT_EQ(uri.substr(uri.size() - 17), "/shots/screen.png") << uri;
  EXPECT_EQ(link["name"], "screen.png");
  EXPECT_EQ(link["mimeType"], "image/png");
  const auto saved = decode_image(read_file(file));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->width, 1280);

  // JPEG goes to .jpg or .jpeg, any letter case.
  const std::string jpeg = root + "/shots/screen.JPEG";
  result = client.call("take_screenshot", {{"save_to", jpeg}, {"format", "jpeg"}});
  EXPECT_EQ(result["content"][1]["mimeType"], "image/jpeg") << result.dump();
  EXPECT_TRUE(decode_image(read_file(jpeg)));

  // Read-only means it: a name that is taken is refused and the file left as it was, as is a
  // name without the format's extension.
  const std::string png_before = read_file(file);
  const std::string shots = fs::path(root + "/shots").string();
  const struct {
    json arguments;
    std::string text;
  } refused[] = {
      {{{"save_to", root + "/shots"}}, "save_to names a folder: " + shots + ". Give the path of a file in it, for example " +
                                           (fs::path(shots) / "screen.png").string() + "."},
      {{{"save_to", root + "/missing/screen.png"}},
       "The folder of save_to does not exist: " + fs::path(root + "/missing").string() +
           ". Create it first, or choose a path in a folder that exists."},
      {{{"save_to", file}}, "save_to names something that exists already: " + fs::path(file).string() +
                                ". A screenshot is saved to a new file only: choose a name that is not taken."},
      {{{"save_to", root + "/shots/screen.jpg"}},
       "save_to must end in .png for a PNG screenshot: " + fs::path(root + "/shots/screen.jpg").string() +
           ". Choose a name that ends in .png."},
      {{{"save_to", root + "/shots/notes"}}, "save_to must end in .png for a PNG screenshot: " +
                                                 fs::path(root + "/shots/notes").string() + ". Choose a name that ends in .png."},
      {{{"save_to", root + "/shots/new.png"}, {"format", "jpeg"}},
       "save_to must end in .jpg or .jpeg for a JPEG screenshot: " + fs::path(root + "/shots/new.png").string() +
           ". Choose a name that ends in .jpg or .jpeg."},
  };
  for (const auto& c : refused) {
    result = client.call("take_screenshot", c.arguments);
    EXPECT_EQ(result["content"].dump(), json::array({{{"type", "text"}, {"text", c.text}}}).dump());
    EXPECT_EQ(result["isError"], true);
  }
  EXPECT_EQ(read_file(file), png_before);
  EXPECT_FALSE(fs::exists(root + "/shots/new.png"));
}

// After a launch the app's mark slides in for most of a second: the still-screen wait returns
// once it rests, with the mark in the middle.
TEST_F(Screenshots, TheStillWaitReturnsOnceTheAnimationEnds) {
  McpClient client = start();
  start_simulator(client);
  const std::string id = install_an_app(client, root);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(client.call_text("launch_app", {{"appId", id}}).rfind("Application launched successfully", 0), 0u);
  const auto asked = std::chrono::steady_clock::now();
  json result = client.call("take_screenshot", {{"wait_until_still", true}, {"max_width", 4000}});
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 400ms) << "it returned before the mark came to rest";
  ASSERT_EQ(result["content"].size(), 2u) << result.dump().substr(0, 500);
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().find("still changing"), std::string::npos);
  const Decoded still = picture(result["content"][1]);
  EXPECT_EQ(still.at(960, 540), (std::array<int, 3>{255, 255, 255})) << "the mark rests in the middle";
}

TEST_F(Screenshots, NoSimulatorRunningSaysToStartIt) {
  McpClient client = start();
  const json result = client.call("take_screenshot");
  EXPECT_EQ(result["content"].dump(),
            json::array({{{"type", "text"},
                          {"text", "The simulator is not running: start it with start_simulator, then take the "
                                   "screenshot."}}})
                .dump());
  EXPECT_EQ(result["isError"], true);
}

}  // namespace
}  // namespace kavro::test
