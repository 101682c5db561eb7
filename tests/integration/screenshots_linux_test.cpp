// Screenshots on Linux: X on a private Xvfb that the test starts; an empty ps first on PATH.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "integration/screenshots_fixture.hpp"

namespace kavro::test {

namespace fs = std::filesystem;

const ScreenshotPlatform kScreenshotPlatform = {
    true, "simulator",
    [](const std::string& root) {
      fs::create_directories(root + "/bin");
      std::ofstream(root + "/bin/ps") << "#!/bin/sh\n";
      fs::permissions(root + "/bin/ps", fs::perms::owner_all);
      return std::map<std::string, std::string>{{"PATH", root + "/bin:" + std::string(std::getenv("PATH"))}};
    },
    [](long long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }};

namespace {

// Without a display the server says what to set; keys pressed with a screenshot say both.
TEST_F(Screenshots, WithoutADisplayTheTextSaysWhatToSet) {
  McpClient client = start(false);
  start_simulator(client, false);
  const std::string no_display =
      "No X display: DISPLAY is not set. Start the server with DISPLAY set to the display the simulator runs on "
      "(for example :0).";
  json result = client.call("take_screenshot");
  EXPECT_EQ(result["content"].dump(), json::array({{{"type", "text"}, {"text", no_display}}}).dump());
  EXPECT_EQ(result["isError"], true);
  result = client.call("press_keys", {{"keys", {"down"}}, {"delay_ms", 0}, {"screenshot", true}, {"settle_ms", 0}});
  EXPECT_EQ(result["content"].dump(),
            json::array({{{"type", "text"},
                          {"text", "Pressed 1 key: down (100ms each, 0ms apart)\n\nNo screenshot: " + no_display}}})
                .dump());
  EXPECT_EQ(result["isError"], true);
}

}  // namespace
}  // namespace kavro::test
