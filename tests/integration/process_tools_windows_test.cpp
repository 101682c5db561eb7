// start_simulator and stop_simulator on Windows: the stub simulator as the simulator.exe of a
// temporary SDK root; the system's own taskkill, and tasklist listing what the test writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "integration/process_tools_fixture.hpp"
#include "support/build_paths.hpp"

namespace kavro::test {

namespace fs = std::filesystem;

// The tests' tasklist lists listing.csv (nothing while the file is missing).
const ProcessToolsPlatform kProcessToolsPlatform = {
    "Windows", "simulator.exe",
    [](const std::string& root) { return std::map<std::string, std::string>{{"KAVRO_FAKE_TASKLIST", root + "/listing.csv"}}; },
    [](const std::string& stub, const std::string& where) { fs::copy_file(stub, where); }};

namespace {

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

}  // namespace
}  // namespace kavro::test
