// Screenshots on Windows: the stub's GDI window (under wine, on the Xvfb that
// scripts/test-windows.sh starts); the tests' tasklist lists nothing.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "integration/screenshots_fixture.hpp"
#include "support/stub_control.hpp"
#include "support/stub_control.hpp"

namespace kavro::test {

const ScreenshotPlatform kScreenshotPlatform = {
    true, "simulator.exe",
    [](const std::string& root) {
      return std::map<std::string, std::string>{{"KAVRO_FAKE_TASKLIST", root + "/no-listing.csv"}};
    },
    [](long long pid) {
      if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(process, 1);
        ::CloseHandle(process);
      }
    }};

}  // namespace kavro::test

namespace kavro::test {
namespace {

// PrintWindow waits for the window's own thread: a simulator whose window does not answer gets
// a text that says so after a bounded wait, and the server goes on.
TEST_F(Screenshots, AWindowThatDoesNotAnswerIsGivenUpOn) {
  McpClient client = start();
  start_simulator(client);
  stub_control(port, "POST", "/__stub/window_hang", R"({"ms": 6000})");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the window's next tick hangs
  const auto asked = std::chrono::steady_clock::now();
  const json result = client.call("take_screenshot");
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_EQ(result["content"].dump(),
            json::array({{{"type", "text"},
                          {"text", "The simulator's window did not respond within 2 seconds: the simulator may be busy "
                                   "or hung. Try again in a moment; if it stays so, restart it with stop_simulator "
                                   "and start_simulator."}}})
                .dump());
  EXPECT_EQ(result["isError"], true);
  EXPECT_EQ(client.request("ping")["result"], json::object());
  // Once the window answers again, so do screenshots.
  EXPECT_TRUE(wait_until([&] { return client.call("take_screenshot", {{"max_width", 16}})["content"].size() == 2; },
                         std::chrono::seconds(15)));
}

// What would not make a new ordinary file is refused before any capture: a stream of a file, a
// device's name whatever its extension, a device path.
TEST_F(Screenshots, SaveToMakesOrdinaryFilesOnly) {
  McpClient client = start();
  const std::string folder = std::filesystem::path(root).string();
  std::ofstream(folder + "\\name.txt") << "kept";
  const struct {
    std::string save_to, why;
  } refused[] = {
      {folder + "\\name.txt:stream.png", "a colon in a name makes it a stream of another file"},
      {folder + "\\NUL.png", "its name is a device's (such as NUL, CON or COM1)"},
      {folder + "\\com1.png", "its name is a device's (such as NUL, CON or COM1)"},
      {folder + "\\Con .png", "its name is a device's (such as NUL, CON or COM1)"},
      {"\\\\.\\" + folder + "\\x.png", "it is a device path (\\\\.\\ or \\\\?\\)"},
      {"\\\\?\\" + folder + "\\x.png", "it is a device path (\\\\.\\ or \\\\?\\)"},
  };
  for (const auto& c : refused) {
    const json result = client.call("take_screenshot", {{"save_to", c.save_to}});
    ASSERT_EQ(result["content"].size(), 1u) << result.dump();
    const std::string text = result["content"][0]["text"];
    EXPECT_EQ(text.rfind("save_to ", 0), 0u) << text;
    EXPECT_NE(text.find("(" + c.why + "). Choose another name."), std::string::npos) << c.save_to << ": " << text;
    EXPECT_EQ(result["isError"], true);
  }
  EXPECT_EQ(read_file(folder + "\\name.txt"), "kept");
}

}  // namespace
}  // namespace kavro::test
