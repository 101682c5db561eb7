// What start_simulator and stop_simulator do alike on every system, through the built binary.
#include <filesystem>
#include <regex>

#include "integration/process_tools_fixture.hpp"
#include "support/build_paths.hpp"
#include "support/wait.hpp"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;

// Puts a backslash before each character that has a meaning in a regex, so that a path can stand
// in a pattern as plain text: /tmp/a.b becomes /tmp/a\.b. In the replacement, $& is the matched
// character.
std::string regex_quoted(const std::string& text) {
  return std::regex_replace(text, std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)");
}

TEST_F(ProcessTools, StartUseAndStopTheStubSimulator) {
  const std::string exe = simulator_path();
  fs::create_directories(fs::path(exe).parent_path());
  // The parent folder has to exist by now: on POSIX, install only makes a symlink.
  kProcessToolsPlatform.install(kStubBinary, exe);
  McpClient client = start_server();

  const std::string started = client.call_text("start_simulator", {{"wait_time", 800}});
  // regex_match compares the whole answer, with just the process id and the time left open. The
  // platform's name goes in unquoted, so it must hold no regex characters.
  EXPECT_TRUE(std::regex_match(started, std::regex(
      "✅ Kavro Web Simulator started successfully\nPlatform: " + std::string(kProcessToolsPlatform.name) +
      "\nInstallation Path: " + regex_quoted(exe) +
      "\nProcess ID: \\d+\nStartup Time: \\d\\d:\\d\\d:\\d\\d\n\nNote: Kavro Web Simulator should now be running "
      "in a separate window."))) << started;
  // A started process may not listen yet. The stop below expects the web request to succeed, and
  // with force a refused connection would give the fallback's text instead, so a real command is
  // repeated until it is answered.
  EXPECT_TRUE(wait_until([&] {
    return client.call_text("set_orientation", {{"orientation", "portrait"}}) == "Display orientation set to: portrait";
  }));
  EXPECT_EQ(client.call_text("stop_simulator", {{"force", true}}),
            "✅ Kavro Web Simulator closed successfully via web request\n\nMethod: Web API (POST /system/close)\n"
            "Result: Simulator shutdown initiated gracefully");
  // The API is gone now: with force, the fallback searches with the system's commands.
  EXPECT_TRUE(wait_until([&] {
    // Only the beginning is compared, since what follows depends on what the process search finds.
    return client.call_text("stop_simulator", {{"force", true}}).rfind(
               "✅ Kavro Web Simulator closed via process termination (fallback)\n\n", 0) == 0;
  }));
}

// What the simulator writes on its standard output (the stub: where it listens) and on its
// standard error (the stub: each request) both reach get_simulator_output, in the order written.
TEST_F(ProcessTools, TheSimulatorsOutputAndErrorsAreShownInOrder) {
  const std::string exe = simulator_path();
  fs::create_directories(fs::path(exe).parent_path());
  kProcessToolsPlatform.install(kStubBinary, exe);
  McpClient client = start_server({"--tools", "all"});
  ASSERT_EQ(client.call_text("start_simulator", {{"wait_time", 300}}).rfind("✅ Kavro Web Simulator started successfully", 0), 0u);
  ASSERT_TRUE(wait_until([&] {
    return client.call_text("set_orientation", {{"orientation", "portrait"}}) == "Display orientation set to: portrait";
  }));
  // Kept outside the lambda: the last text polled serves the failure message and the order check
  // below.
  std::string text;
  EXPECT_TRUE(wait_until([&] {
    text = client.call_text("get_simulator_output", {{"lines", 1000}});
    return std::regex_search(text, std::regex(R"(\n\[stub\] POST /display/orientation -> 200$)"));
  })) << text;
  // The listening line must come directly after the heading, hence before the request line awaited
  // above; 1000 lines leave room for both.
  EXPECT_TRUE(std::regex_search(
      text, std::regex(R"(^Last \d+ lines of the simulator's output \(logs/simulator-output\.log\):\n\n)"
                       "Kavro simulator stub listening on http://127\\.0\\.0\\.1:" + std::to_string(port) + "\n")))
      << text;
  // The fixture's destructor removes only the temporary root, so the test ends the simulator
  // itself.
  client.call_text("stop_simulator", {{"force", true}});
}

TEST_F(ProcessTools, NoSimulatorWhereItBelongsIsAFailedStart) {
  McpClient client = start_server();
  const std::string failed = "❌ Kavro Web Simulator startup failed\nPlatform: " + std::string(kProcessToolsPlatform.name) + "\n";
  const std::string text = client.call_text("start_simulator");
  EXPECT_EQ(text.rfind(failed + "Error: Kavro Web Simulator executable not found. Please ensure Kavro Studio is "
                                "installed:\n", 0), 0u) << text;
  // The path now exists but cannot be executed, and the same server must still report a failed
  // start.
  fs::create_directories(simulator_path());  // a folder where the program should be
  const json result = client.call("start_simulator");
  EXPECT_EQ(result["content"][0]["text"].get<std::string>().rfind(failed, 0), 0u) << result.dump();
  EXPECT_EQ(result["isError"], true);
}

}  // namespace
}  // namespace kavro::test
