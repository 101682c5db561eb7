// start_simulator and stop_simulator on POSIX systems: the stub simulator as the executable of
// a temporary SDK root, and stand-in ps and kill first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "integration/process_tools_fixture.hpp"
#include "support/process_inspection.hpp"
#include "support/wait.hpp"
#include "support/build_paths.hpp"

namespace kavro::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void write_script(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0755);
}

}  // namespace

// ps lists what the test writes to listing.txt (nothing while it is missing); kill notes its
// arguments in kill.log.
const ProcessToolsPlatform kProcessToolsPlatform = {
    "Linux", "simulator",
    [](const std::string& root) {
      write_script(root + "/bin/ps", "#!/bin/sh\ncat " + root + "/listing.txt 2>/dev/null || true\n");
      write_script(root + "/bin/kill", "#!/bin/sh\necho \"$@\" >> " + root + "/kill.log\n");
      return std::map<std::string, std::string>{{"PATH", root + "/bin:" + std::string(std::getenv("PATH"))}};
    },
    [](const std::string& stub, const std::string& where) { fs::create_symlink(stub, where); }};

namespace {

const std::string kTroubleshooting =
    "\n\nTroubleshooting:\n1. Ensure KAVRO_SDK_ROOT environment variable is set correctly\n"
    "2. Ensure Kavro Studio is properly installed\n3. Ensure Kavro Web Simulator component is installed\n"
    "4. Check file permissions (Linux/macOS)\n\nConfiguration Examples:\n"
    "Windows: KAVRO_SDK_ROOT=\"C:/Kavro Studio\"\nLinux: KAVRO_SDK_ROOT=\"/home/user/kavro-studio\"\n"
    "macOS: KAVRO_SDK_ROOT=\"/Applications/Kavro Studio\"\n\nDefault paths will be used if no environment "
    "variables are set.";

// A simulator that the server started and that then ended is collected: no zombie is left, and
// a stop through the API searches and signals nothing.
TEST_F(ProcessTools, AStartedSimulatorIsCollectedWhenItEnds) {
  const std::string exe = simulator_path();
  fs::create_directories(fs::path(exe).parent_path());
  fs::create_symlink(kStubBinary, exe);
  McpClient client = start_server();
  const std::string started = client.call_text("start_simulator", {{"wait_time", 400}});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(started, m, std::regex("Process ID: (\\d+)"))) << started;
  const std::string pid = m[1];
  EXPECT_TRUE(fs::exists("/proc/" + pid));
  ASSERT_TRUE(wait_until([&] { return !client.call("get_display_info").value("isError", false); }));  // it listens
  EXPECT_EQ(client.call_text("stop_simulator", {{"force", true}}).rfind(
                "✅ Kavro Web Simulator closed successfully via web request", 0), 0u);
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + pid); })) << "the stub should have ended and been collected";
  EXPECT_FALSE(fs::exists(root + "/kill.log"));  // no process was searched or signalled
}

// Without a simulator API the forced stop searches with ps and ends what it finds with kill;
// without force it stops at the failed request; every spelling of the flag counts.
TEST_F(ProcessTools, TheFallbackSearchesWithPsAndEndsWithKill) {
  McpClient client = start_server();  // nothing answers at the port
  EXPECT_EQ(without_times(client.call_text("stop_simulator", {{"force", "YES"}})),
            "✅ Kavro Web Simulator closed via process termination (fallback)\n\n"
            "✅ Kavro Web Simulator process check completed\nPlatform: Linux\nCheck Time: HH:MM:SS\n\n"
            "Result: No running simulator processes found\n\n"
            "Note: Web request failed initially, process termination was used as fallback.");
  const std::string refused = "Unable to connect to Kavro Simulator API: Cannot connect to host 127.0.0.1:" +
                              std::to_string(port) + ": Connection refused";
  for (const json& force : {json(false), json(0), json("off")})
    EXPECT_EQ(client.call_text("stop_simulator", {{"force", force}}),
              "⚠️ Web request to close simulator failed\n\nError: " + refused +
                  "\n\nSuggestion:\n1. Try again with force=True to use process termination\n"
                  "2. Ensure simulator is running and API is accessible\n3. Check if simulator is already closed");

  std::ofstream(root + "/listing.txt") << "  4242 simulator /x/simulator\n  4343 sim-simulator /y\n";
  EXPECT_EQ(without_times(client.call_text("stop_simulator", {{"force", 1}})).substr(0, 200),
            std::string("✅ Kavro Web Simulator closed via process termination (fallback)\n\n"
                        "✅ Kavro Web Simulator process termination successful\nPlatform: Linux\n"
                        "Execution Time: HH:MM:SS\nProcesses Found: 2\nSuccessfully Terminated: 2\nExecution Duration: ")
                .substr(0, 200));
  const std::string text = client.call_text("stop_simulator", {{"force", true}});
  EXPECT_NE(text.find("ms\n\nTermination Details:\n  - Process simulator (PID: 4242) - force (SIGKILL)\n"
                      "  - Process sim-simulator (PID: 4343) - force (SIGKILL)\n\nNote: Web request failed"),
            std::string::npos) << text;
  EXPECT_EQ(read_file(root + "/kill.log"), "-KILL 4242\n-KILL 4343\n-KILL 4242\n-KILL 4343\n");

  EXPECT_EQ(client.call_text("stop_simulator", {{"force", "maybe"}}),
            "Validation Error: Force flag must be 'true' or 'false'");
  EXPECT_EQ(client.call_text("stop_simulator", {{"timeout", 0}}), "Validation Error: Timeout must be a positive number");
}

TEST_F(ProcessTools, StartupFailureTexts) {
  McpClient client = start_server();
  std::string text = client.call_text("start_simulator");
  const std::string not_found_head =
      "❌ Kavro Web Simulator startup failed\nPlatform: Linux\nError: Kavro Web Simulator executable not found. "
      "Please ensure Kavro Studio is installed:\n\nFor Kavro Extension 10.0+ Users:\n";
  EXPECT_EQ(text.rfind(not_found_head, 0), 0u) << text;
  EXPECT_NE(text.find("\n\nThe system will automatically search common installation directories for traditional "
                      "Kavro Studio installations.\nExpected Path: " + kTroubleshooting),
            std::string::npos) << text;

  EXPECT_EQ(client.call_text("start_simulator", {{"wait_time", -1}}),
            "❌ Kavro Web Simulator startup failed\nPlatform: Linux\nError: Wait time cannot be negative\nExpected Path: " +
                kTroubleshooting);

  const std::string exe = root + "/sdk/tools/emulator/simulator";
  write_script(exe, "#!/bin/sh\nexit 3\n");
  EXPECT_EQ(client.call_text("start_simulator", {{"wait_time", 300}, {"timeout", "2500"}}),
            "❌ Kavro Web Simulator startup failed\nPlatform: Linux\nError: Failed to start simulator: Simulator process "
            "terminated unexpectedly\nExpected Path: " + exe + kTroubleshooting);
  EXPECT_EQ(client.call("start_simulator")["isError"], true);
  client.process.close_stdin();
  EXPECT_EQ(client.process.wait(), 0);
  const std::string log = client.process.stderr_text();
  EXPECT_NE(log.find("ERROR    KavroSimulatorMCPServer: Failed to start simulator\nProcessError: "), std::string::npos);
}

// A file the system cannot execute is a failed start, even when the tool does not wait: no
// "started" answer with the id of a process that never ran.
TEST_F(ProcessTools, AnExecutableThatCannotRunIsAFailedStart) {
  const std::string exe = root + "/sdk/tools/emulator/simulator";
  const struct {
    std::string content;
    std::string error;
  } cases[] = {
      {"just some text, no program\n", "Exec format error"},
      {"#!/no/such/interpreter\n", "No such file or directory"},
  };
  McpClient client = start_server();
  for (const auto& c : cases) {
    write_script(exe, c.content);
    const json result = client.call("start_simulator", {{"wait_time", 0}});
    EXPECT_EQ(result["content"][0]["text"],
              "❌ Kavro Web Simulator startup failed\nPlatform: Linux\nError: Failed to start simulator: " + c.error +
                  "\nExpected Path: " + exe + kTroubleshooting);
    EXPECT_EQ(result["isError"], true);
  }
}

// The simulator gets the null device for input, one descriptor of a file of its own for its
// output and errors, and no other descriptor of the server.
TEST_F(ProcessTools, TheSimulatorHoldsNothingOfTheServer) {
  const std::string exe = root + "/sdk/tools/emulator/simulator";
  write_script(exe, "#!/bin/sh\necho simulator says hello\necho simulator complains >&2\necho simulator says bye\n"
                    "exec sleep 20\n");
  McpClient client = start_server();
  const json result = client.call("start_simulator", {{"wait_time", 0}});
  EXPECT_EQ(result.count("isError"), 0u);
  std::smatch m;
  const std::string text = result["content"][0]["text"];
  ASSERT_TRUE(std::regex_search(text, m, std::regex("Process ID: (\\d+)"))) << text;
  const pid_t pid = std::stoi(m[1].str());
  // Once it runs sleep, what it holds is what the server gave it.
  ASSERT_TRUE(wait_until([&] { return runs_program(pid, "sleep"); }));
  const std::string output = fs::canonical(root + "/logs/simulator-output.log").string();
  const std::map<int, std::string> expected = {{0, "/dev/null"}, {1, output}, {2, output}};
  std::map<int, std::string> fds;
  // Right after the exec the loader may hold a library open for a moment.
  EXPECT_TRUE(wait_until([&] {
    fds = descriptors_of(pid);
    return fds == expected;
  })) << testing::PrintToString(fds);
  EXPECT_EQ(read_file(output), "simulator says hello\nsimulator complains\nsimulator says bye\n");
}

// A forced stop answers a failure marked as such whenever the simulator may still be running.
TEST_F(ProcessTools, StopResultsAreMarkedWhenTheStopDidNotHappen) {
  McpClient client = start_server();  // no simulator API at the port: the web request fails
  const struct {
    const char* what;
    json force;
    std::string listing;   // what the fake ps prints
    bool ps_fails, kill_fails;
    bool failed;
  } cases[] = {
      {"not forced", false, "", false, false, true},
      {"nothing running", true, "", false, false, false},
      {"ended", true, "  4242 simulator /x/simulator\n", false, false, false},
      {"kill refused", true, "  4242 simulator /x/simulator\n", false, true, true},
      {"search failed", true, "", true, false, true},
  };
  for (const auto& c : cases) {
    std::ofstream(root + "/listing.txt") << c.listing;
    write_script(root + "/bin/ps", "#!/bin/sh\ncat " + root + "/listing.txt\nexit " + (c.ps_fails ? "1" : "0") + "\n");
    write_script(root + "/bin/kill", std::string("#!/bin/sh\nexit ") + (c.kill_fails ? "1" : "0") + "\n");
    const json result = client.call("stop_simulator", {{"force", c.force}});
    if (c.failed) EXPECT_EQ(result.value("isError", false), true) << c.what << " " << result.dump();
    else EXPECT_FALSE(result.contains("isError")) << c.what << " " << result.dump();
  }
}

}  // namespace
}  // namespace kavro::test
