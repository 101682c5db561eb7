// Several servers on one machine, as several hosts run them: a server never ends, nor takes for
// the simulator, itself or another instance of itself (their short names, cut to
// "kavro-simulator", contain "simulator" as the simulator's do). With the system's own ps and
// kill, in a process namespace of the test's own (unshare), so that nothing of the machine's is
// listed or signalled.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "support/build_paths.hpp"
#include "support/mcp_client.hpp"
#include "support/wait.hpp"

namespace kavro::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kInside = "KAVRO_TEST_IN_OWN_PROCESS_NAMESPACE";

// Runs the test again in a process namespace of its own; whether it could.
bool rerun_inside(const std::string& test) {
  std::vector<std::string> args = {"--pid", "--fork", "--mount-proc"};
  if (::geteuid() != 0) args.insert(args.begin(), "--map-root-user");
  args.insert(args.end(), {fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=" + test});
  ChildProcess run("/usr/bin/unshare", {.args = args, .env = {{kInside, "1"}}});
  const std::string out = run.read_all(120s);
  const auto status = run.wait(10s);
  if (status != 0 && out.find("[ RUN      ]") == std::string::npos) return false;  // unshare refused
  EXPECT_EQ(status, 0) << out << run.stderr_text();
  return true;
}

McpClient server(const std::string& root, const std::string& url, std::vector<std::string> args = {}) {
  McpClient client({.args = std::move(args),
                    .env = {{"KAVRO_SDK_ROOT", root + "/sdk"}, {"KAVRO_SIMULATOR_URL", url}, {"KAVRO_STATS", "off"}},
                    .unset_env = {"DISPLAY", "WAYLAND_DISPLAY"},
                    .cwd = root});
  client.initialize();
  return client;
}

// Server A starts the simulator; server B, whose simulator API does not answer, stops with force:
// the simulator ends, and A (and B) go on. A server of the full set, which started nothing, does
// not take a server for the simulator.
TEST(ServerInstances, AForcedStopEndsTheSimulatorAndNoServer) {
  if (!std::getenv(kInside)) {
    if (!rerun_inside("ServerInstances.AForcedStopEndsTheSimulatorAndNoServer"))
      GTEST_SKIP() << "no process namespace of the test's own could be made (unshare)";
    return;
  }
  const std::string root = make_temp_dir();
  fs::create_directories(root + "/sdk/tools/dax-tv-simulator");
  fs::create_symlink(kStubBinary, root + "/sdk/tools/dax-tv-simulator/simulator");
  const std::string url = "http://127.0.0.1:" + std::to_string(support::free_loopback_port());
  McpClient a = server(root, url);
  const std::string started = a.call_text("start_simulator", {{"wait_time", 300}});
  std::smatch m;
  ASSERT_TRUE(std::regex_search(started, m, std::regex(R"(Process ID: (\d+))"))) << started;
  const std::string simulator = m[1];
  ASSERT_TRUE(wait_until([&] { return !a.call("get_display_info").value("isError", false); }));

  McpClient c = server(root, "http://127.0.0.1:9", {"--tools", "all"});
  McpClient b = server(root, "http://127.0.0.1:9");
  const std::string stopped = b.call_text("stop_simulator", {{"force", true}});
  EXPECT_NE(stopped.find("Processes Found: 1\nSuccessfully Terminated: 1\n"), std::string::npos) << stopped;
  EXPECT_NE(stopped.find("  - Process simulator (PID: " + simulator + ") - force (SIGKILL)\n"), std::string::npos)
      << stopped;
  EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + simulator) || a.call("get_display_info").value("isError", false); }));
  for (McpClient* alive : {&a, &b, &c}) EXPECT_EQ(alive->request("ping")["result"], json::object());
  // Nothing else runs that the search matches: the servers are not found.
  EXPECT_NE(b.call_text("stop_simulator", {{"force", true}}).find("Result: No running simulator processes found"),
            std::string::npos);
  EXPECT_EQ(c.call("take_screenshot")["content"][0]["text"],
            "The simulator is not running: start it with start_simulator, then take the screenshot.");
  for (McpClient* alive : {&a, &b, &c}) {
    alive->process.close_stdin();
    EXPECT_EQ(alive->process.wait(), 0);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace kavro::test
