// start_simulator and stop_simulator through the built .exe on Windows, with the stub simulator
// as the simulator.exe of a temporary SDK root; the system's own tasklist and taskkill.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/mcp_client.hpp"
#include "support/wait.hpp"
#include "support/build_paths.hpp"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;

class ProcessTools : public ::testing::Test {
 protected:
  ProcessTools() : root(make_temp_dir()), port(support::free_loopback_port()) {
    fs::create_directories(root + "/home");
    fs::create_directories(root + "/sdk");
  }
  ~ProcessTools() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  McpClient start_server() {
    ChildProcess::Options o;
    o.env = {{"KAVRO_SDK_ROOT", root + "/sdk"},
             {"HOME", root + "/home"},
             {"KAVRO_SIMULATOR_URL", "http://127.0.0.1:" + std::to_string(port)},
             // What the tests' tasklist lists (nothing while the file is missing).
             {"KAVRO_FAKE_TASKLIST", root + "/listing.csv"}};
    o.cwd = root;
    McpClient client(o);
    client.initialize();
    return client;
  }
  static std::string without_times(std::string text) {
    return std::regex_replace(text, std::regex(R"(\d\d:\d\d:\d\d)"), "HH:MM:SS");
  }

  std::string root;
  unsigned short port;
};

TEST_F(ProcessTools, StartUseAndStopTheStubSimulator) {
  const fs::path exe = fs::path(root + "/sdk") / "tools" / "dax-tv-simulator" / "simulator.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(kStubBinary, exe);
  McpClient client = start_server();

  const std::string started = client.call_text("start_simulator", {{"wait_time", 800}});
  std::smatch m;
  ASSERT_TRUE(std::regex_match(started, m, std::regex(
      "✅ Kavro Web Simulator started successfully\nPlatform: Windows\nInstallation Path: " +
      std::regex_replace(exe.string(), std::regex(R"([\\.^$|()\[\]{}*+?])"), R"(\$&)") +
      "\nProcess ID: (\\d+)\nStartup Time: \\d\\d:\\d\\d:\\d\\d\n\nNote: Kavro Web Simulator should now be running "
      "in a separate window."))) << started;
  EXPECT_TRUE(wait_until([&] {
    return client.call_text("set_orientation", {{"orientation", "portrait"}}) == "Display orientation set to: portrait";
  }));
  EXPECT_EQ(client.call_text("stop_simulator", {{"force", true}}),
            "✅ Kavro Web Simulator closed successfully via web request\n\nMethod: Web API (POST /system/close)\n"
            "Result: Simulator shutdown initiated gracefully");

  // The API is gone now: with force, the fallback searches with the system's tasklist.
  EXPECT_TRUE(wait_until([&] {
    return client.call_text("stop_simulator", {{"force", true}}).rfind(
               "✅ Kavro Web Simulator closed via process termination (fallback)", 0) == 0;
  }));
}

// The fallback finds a simulator through tasklist (the test's stand-in in the system folder,
// listing a real process), asks wmic for its command line and ends it with taskkill.
TEST_F(ProcessTools, TheFallbackEndsASimulatorFoundByTasklist) {
  const fs::path exe = fs::path(root) / "elsewhere" / "simulator.exe";
  fs::create_directories(exe.parent_path());
  fs::copy_file(kStubBinary, exe);
  const unsigned short other_port = support::free_loopback_port();
  ChildProcess simulator(exe.string(), {.args = {"--port", std::to_string(other_port)}});
  const std::string listing = root + "/listing.csv";
  std::ofstream(listing) << "\"simulator.exe\",\"" << simulator.pid() << "\",\"Console\",\"1\",\"9,000 K\"\r\n"
                         << "\"other.exe\",\"4\",\"Console\",\"1\",\"1,000 K\"\r\n";
  McpClient client = start_server();
  const std::string text = without_times(client.call_text("stop_simulator", {{"force", true}}));
  EXPECT_EQ(text.rfind("✅ Kavro Web Simulator closed via process termination (fallback)\n\n"
                       "✅ Kavro Web Simulator process termination successful\nPlatform: Windows\n"
                       "Execution Time: HH:MM:SS\nProcesses Found: 1\nSuccessfully Terminated: 1\n", 0), 0u) << text;
  EXPECT_NE(text.find("Termination Details:\n  - Process simulator.exe (PID: " + std::to_string(simulator.pid()) +
                      ") - force\n"), std::string::npos) << text;
  EXPECT_TRUE(simulator.wait(std::chrono::seconds(10))) << "taskkill should have ended the process";
}

TEST_F(ProcessTools, StartupFailureTexts) {
  McpClient client = start_server();
  const std::string text = client.call_text("start_simulator");
  EXPECT_EQ(text.rfind("❌ Kavro Web Simulator startup failed\nPlatform: Windows\nError: Kavro Web Simulator executable "
                       "not found. Please ensure Kavro Studio is installed:\n", 0), 0u) << text;
  const fs::path plain = fs::path(root + "/sdk") / "tools" / "dax-tv-simulator" / "simulator.exe";
  fs::create_directories(plain);  // a folder where the program should be
  EXPECT_EQ(client.call_text("start_simulator").rfind("❌ Kavro Web Simulator startup failed\nPlatform: Windows\n", 0),
            0u);
}

}  // namespace
}  // namespace kavro::test
