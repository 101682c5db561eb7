/*
 * Tests the search for a simulator executable, its detached start, and its termination, by running
 * a real ProcessManager against a throwaway folder. The Discovery fixture points HOME and
 * KAVRO_SDK_ROOT into that folder and plants small shell scripts as simulators. Termination puts
 * scripted ps and kill commands first on PATH, so a test decides what is listed and which signals
 * fail, then reads back the arguments the scripts recorded. Both fixtures change the environment
 * through ScopedEnv, which undoes the changes when the fixture is destroyed. The ProcessListing
 * tests at the end call the parsers directly on literal text and need neither files nor processes.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "child_process.hpp"
#include "support/run_coro.hpp"
#include "errors/errors.hpp"
#include "process/process_manager.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::run_coro;

// The stream is a temporary, so the file is written and closed at the end of its own statement,
// before the mode changes. The explicit chmod is needed because a newly created file has no
// execute bit, and unlike creation it is not narrowed by the umask.
void write_executable(const fs::path& path, const std::string& text, mode_t mode = 0755) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  // An empty optional marks a variable that did not exist before, which must be removed again;
  // setting it to an empty string would leave it defined.
  ~ScopedEnv() {
    for (auto& [name, value] : saved_)
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
  }

 private:
  // Must run before the variable changes, since it records whatever value is current.
  void remember(const char* name) {
    // Only the first value per name is kept. KAVRO_SDK_ROOT, for instance, is unset in SetUp and
    // set again in a test; a second record would hold the test's intermediate state, not the state
    // to return to.
    for (auto& [n, v] : saved_)
      if (n == name) return;
    // The text is copied into a string because the pointer getenv returns may become invalid once
    // setenv or unsetenv touches the variable.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    root = support::make_temp_dir();
    env.set("HOME", root + "/home");  // keeps the user's own folders out of the search
    env.unset("KAVRO_SDK_ROOT");
  }
  void TearDown() override { fs::remove_all(root); }
  boost::asio::io_context io;
  // Declared after io because it is built from io's executor; members are destroyed in reverse
  // order, so the context outlives the manager.
  ProcessManager manager{io.get_executor()};
  ScopedEnv env;
  std::string root;
};

TEST_F(Discovery, EachSdkRootCandidateInOrder) {
  const std::string sdk = root + "/sdk";
  env.set("KAVRO_SDK_ROOT", sdk);
  const std::vector<std::string> candidates = {
      sdk + "/tools/emulator/simulator", sdk + "/tools/emulator/simulator.exe",
      sdk + "/tools/dax-tv-simulator/simulator", sdk + "/tools/dax-tv-simulator/simulator.exe"};
  // Adding them from the last to the first, the newest is always the one found.
  for (const auto& c : candidates) {
    // Earlier files stay in place, so each round tests precedence and not just presence: in the
    // fourth round all four candidates exist, and simulator.exe under dax-tv-simulator must win.
    write_executable(c, "#!/bin/sh\n");
    EXPECT_EQ(manager.get_simulator_executable_path(), c);
  }
}

TEST_F(Discovery, EmptyRootFolderCandidatesAndHomeSearch) {
  // A variable that is set but empty has to behave like a missing one, which the "not found" log
  // line below confirms.
  env.set("KAVRO_SDK_ROOT", "");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(manager.get_simulator_executable_path());
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("INFO     ProcessManager: KAVRO_SDK_ROOT environment variable not found\n"), std::string::npos);
  EXPECT_NE(log.find("INFO     ProcessManager: Checking 3 common installation paths...\n"), std::string::npos);
  EXPECT_NE(log.find("INFO     ProcessManager:   [2/3] Checking: " + root + "/home/kavro-studio/tools/dax-tv-simulator/simulator\n"),
            std::string::npos) << log;
  EXPECT_NE(log.find("WARNING  ProcessManager: ❌ No simulator executable found in any location"), std::string::npos);

  // A folder where the executable should be never counts; the home candidate does.
  const std::string sdk = root + "/sdk";
  // create_directories makes a folder at the very path of the executable, so a check for mere
  // existence would accept it. The search must warn about the SDK root and then go on to the
  // common paths.
  fs::create_directories(sdk + "/tools/dax-tv-simulator/simulator");
  env.set("KAVRO_SDK_ROOT", sdk);
  const std::string home_exe = root + "/home/kavro-studio/tools/dax-tv-simulator/simulator";
  write_executable(home_exe, "#!/bin/sh\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(manager.get_simulator_executable_path(), home_exe);
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARNING  ProcessManager: KAVRO_SDK_ROOT path exists but no simulator found at: " + sdk), std::string::npos);
  EXPECT_NE(log.find("INFO     ProcessManager: ✅ Found simulator in common directory: " + home_exe), std::string::npos);
}

// Without HOME the home folder comes from the password database, as a shell would find it.
TEST_F(Discovery, HomeFolderWithoutHomeComesFromTheUserDatabase) {
  env.unset("HOME");
  // The pointer refers to storage that later password lookups may overwrite. Reading pw_dir after
  // the manager's call still works, as a lookup for the same user yields the same entry.
  const passwd* user = ::getpwuid(::getuid());
  ASSERT_NE(user, nullptr);
  const auto paths = manager._get_common_simulator_paths();
  EXPECT_EQ(paths.at(1), std::string(user->pw_dir) + "/kavro-studio/tools/dax-tv-simulator/simulator");
}

TEST_F(Discovery, PathCheckAndStartFailures) {
  const std::string exe = root + "/sdk/tools/dax-tv-simulator/simulator";
  // Mode 0644 gives a regular file without execute permission, which separates this error from the
  // "not a file" and "not found" cases that follow.
  write_executable(exe, "#!/bin/sh\n", 0644);
  EXPECT_EQ(manager.validate_simulator_path(exe).error,
            "Kavro Web Simulator executable exists but lacks execute permissions: " + exe);
  EXPECT_EQ(manager.validate_simulator_path(root).error, "Kavro Web Simulator path is not a file: " + root);
  EXPECT_EQ(manager.validate_simulator_path(root + "/x").error,
            "Kavro Web Simulator executable not found at: " + root + "/x");
  // Switching the tag exercises the Windows rules on this host. The file also lacks execute
  // permission, yet the extension message is expected, so that check has to come first. The tag
  // goes back to Linux before anything is started.
  manager.platform_tag = Platform::Windows;
  EXPECT_EQ(manager.validate_simulator_path(exe).error, "Windows simulator executable must have .exe extension: " + exe);
  EXPECT_EQ(manager._get_common_simulator_paths().size(), 5u);
  manager.platform_tag = Platform::Linux;

  // No executable anywhere: the 17-line text.
  testing::internal::CaptureStderr();
  try {
    run_coro(io, manager.start_simulator(5000, 10000));
    FAIL();
  } catch (const ProcessError& e) {
    // Sixteen newline characters mean seventeen lines, because the last line has no newline after
    // it.
    EXPECT_EQ(std::count(e.message().begin(), e.message().end(), '\n'), 16);
    EXPECT_EQ(e.message(), std::string(kSimulatorNotFoundText));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(e.message().rfind("Kavro Web Simulator executable not found. Please ensure Kavro Studio is installed:\n\n", 0), 0u);
  }
  // Invalid arguments are refused before any search.
  try {
    run_coro(io, manager.start_simulator(-1, 10000));
    FAIL();
  } catch (const ValidationError& e) {
    EXPECT_EQ(e.message(), "Wait time cannot be negative");
  }
  env.set("KAVRO_SDK_ROOT", root + "/sdk");
  // The search does find the 0644 file, so the failure comes from validating the path and is a
  // ValidationError, unlike the ProcessError raised when nothing is found.
  EXPECT_THROW(run_coro(io, manager.start_simulator(0, 100)), ValidationError);  // not executable
  ::chmod(exe.c_str(), 0755);
  // Rewriting the file keeps the mode just set. The script exits at once, well inside the 200 ms
  // wait, so the start must be reported as failed. The wait time is passed as the string "200" to
  // show that numeric text is accepted.
  std::ofstream(exe) << "#!/bin/sh\nexit 3\n";
  try {
    run_coro(io, manager.start_simulator("200", 10000));
    FAIL();
  } catch (const ProcessError& e) {
    EXPECT_EQ(e.message(), "Failed to start simulator: Simulator process terminated unexpectedly");
  }
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("INFO     ProcessManager: Waiting 200ms for simulator to start..."), std::string::npos);
  EXPECT_NE(log.find("ERROR    ProcessManager: Failed to start Kavro Web Simulator\nProcessError: Simulator process terminated unexpectedly"),
            std::string::npos) << log;
}

TEST_F(Discovery, StartsDetachedWithoutLeavingAZombie) {
  const std::string exe = root + "/sdk/tools/emulator/simulator";
  // It notes its own pid and session id (field 6 of /proc/<pid>/stat), then runs a while.
  write_executable(exe, "#!/bin/sh\necho $$ $(cut -d' ' -f6 /proc/$$/stat) > " + root + "/ids\nsleep 0.3\n");
  env.set("KAVRO_SDK_ROOT", root + "/sdk");
  std::vector<std::pair<long long, long long>> progress;
  testing::internal::CaptureStderr();
  // The script's 0.3 second sleep outlasts the 120 ms limit, so the process is still alive when
  // the wait ends. A shorter sleep could turn this into the early-exit failure of the previous
  // test.
  StartResult started = run_coro(io, manager.start_simulator(10000, 120, [&](long long e, long long t) {
    progress.emplace_back(e, t);
  }));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(started.path, exe);
  // The result repeats the arguments as given, although the wait was cut short: with 10000
  // requested and a limit of 120, the final progress report is 120 of 120.
  EXPECT_EQ(started.wait_time, 10000);
  EXPECT_EQ(started.timeout, 120);
  EXPECT_EQ(started.message, "Simulator started successfully (PID: " + std::to_string(started.pid) + ")");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(120LL, 120LL));
  // A session of its own, led by the simulator.
  const std::string id = std::to_string(started.pid);
  // Equal process and session ids show that the process leads its own session. Matching
  // started.pid also shows that the reported id belongs to the simulator and not to some
  // intermediate process.
  EXPECT_EQ(support::read_file(root + "/ids"), id + " " + id + "\n");
  // The loop ran until the simulator ended and was collected: no zombie stays behind.
  EXPECT_FALSE(fs::exists("/proc/" + id));
}

// Fake ps and kill first on PATH: ps prints listing.txt (or fails when ps_status holds a
// non-zero number); kill appends its arguments to kill.log and exits with the status that
// kill_<signal>_<pid> holds (0 when absent).
class Termination : public ::testing::Test {
 protected:
  // The ids in the listings are invented and could match real processes, so the fake kill must
  // come before the system's. For "kill -TERM 102" it strips the dash and looks for a file named
  // kill_TERM_102. ps.args is overwritten on each run, while kill.log grows until it is removed.
  void SetUp() override {
    dir = support::make_temp_dir();
    write_executable(dir + "/ps",
                     "#!/bin/sh\necho \"$@\" > " + dir + "/ps.args\n"
                     "if [ -f " + dir + "/ps_status ]; then exit $(cat " + dir + "/ps_status); fi\n"
                     "cat " + dir + "/listing.txt 2>/dev/null\n");
    write_executable(dir + "/kill",
                     "#!/bin/sh\necho \"$@\" >> " + dir + "/kill.log\n"
                     "f=" + dir + "/kill_$(echo $1 | tr -d -)_$2\n"
                     "if [ -f $f ]; then exit $(cat $f); fi\nexit 0\n");
    env.set("PATH", dir + ":" + std::getenv("PATH"));
  }
  void TearDown() override { fs::remove_all(dir); }
  void listing(const std::string& text) { std::ofstream(dir + "/listing.txt") << text; }
  // The status file stays until the test ends, so a failure set up for one stop call also applies
  // to later ones in the same test.
  void kill_fails(const std::string& signal, long long pid, int status) {
    std::ofstream(dir + "/kill_" + signal + "_" + std::to_string(pid)) << status;
  }
  std::string kill_log() { return support::read_file(dir + "/kill.log"); }
  // Takes json because the force flag may arrive as a boolean or as text such as "off" or "YES".
  // It captures stderr itself, and gtest allows one capture at a time, so a caller must not have
  // one open.
  StopResult stop(const json& force) {
    testing::internal::CaptureStderr();
    StopResult r = run_coro(io, manager.stop_simulator(force, 3000, true));
    testing::internal::GetCapturedStderr();
    return r;
  }

  boost::asio::io_context io;
  ProcessManager manager{io.get_executor()};
  ScopedEnv env;
  std::string dir;
};

TEST_F(Termination, NothingFoundAndListingFailures) {
  listing("  1 init /sbin/init\n 2 bash -bash\n");
  StopResult r = stop(false);
  // Finding nothing to stop counts as success, in contrast to the listing failure below, which
  // also finds nothing but reports an error.
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.total_found, 0);
  EXPECT_TRUE(r.details.empty());
  EXPECT_EQ(r.platform, "Linux");
  EXPECT_EQ(support::read_file(dir + "/ps.args"), "-eo pid,comm,cmd --no-headers\n");

  std::ofstream(dir + "/ps_status") << 2;
  r = stop(true);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.total_found, 0);
  EXPECT_EQ(r.errors, std::vector<std::string>{
                          "Failed to find simulator processes: Failed to execute Linux process detection: "
                          "Command '['ps', '-eo', 'pid,comm,cmd', '--no-headers']' returned non-zero exit status 2."});
  EXPECT_EQ(kill_log(), "");
}

TEST_F(Termination, GracefulForcedAndFailedAttempts) {
  const std::string self = std::to_string(::getpid());
  // Only 101, 102 and 103 count. Row 104 has no command column, "abc" is not a number, and the
  // last row carries this test process's own id.
  listing("  101 simulator /opt/sim/simulator --x\n"
          "  102 Kavro-Simulator /opt/sim/Kavro-Simulator\n"
          "  103 my-simulator-2 /usr/bin/my-simulator-2 a  b\n"
          "  104 simulator\n"
          "  abc simulator bad pid\n" +
          self + " kavro-simulator-mcp /build/kavro-simulator-mcp\n");
  kill_fails("TERM", 102, 1);  // graceful fails, force succeeds
  kill_fails("TERM", 103, 1);
  kill_fails("KILL", 103, 1);  // both fail
  StopResult r = stop("off");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.total_found, 3);
  // 101 ends on SIGTERM and 102 on the SIGKILL that follows; 103 resists both. One failure is
  // enough to make the overall result unsuccessful.
  EXPECT_EQ(r.total_terminated, 2);
  ASSERT_EQ(r.details.size(), 3u);
  EXPECT_EQ(r.details[0].name, "simulator");
  EXPECT_EQ(r.details[0].method, "graceful (SIGTERM)");
  EXPECT_TRUE(r.details[0].success);
  EXPECT_EQ(r.details[1].name, "Kavro-Simulator");
  EXPECT_EQ(r.details[1].method, "force (SIGKILL)");
  EXPECT_TRUE(r.details[1].success);
  EXPECT_FALSE(r.details[2].success);
  // When both signals fail, the method still names the first attempt, while the error text comes
  // from the later SIGKILL.
  EXPECT_EQ(r.details[2].method, "graceful (SIGTERM)");
  const std::string error =
      "Failed to terminate process 103: Command '['kill', '-KILL', '103']' returned non-zero exit status 1.";
  EXPECT_EQ(r.details[2].error, error);
  EXPECT_EQ(r.errors, std::vector<std::string>{error});
  // The server's own process is never signalled.
  EXPECT_EQ(kill_log(), "-TERM 101\n-TERM 102\n-KILL 102\n-TERM 103\n-KILL 103\n");

  // The fake kill appends, so without this removal the next comparison would also see the first
  // run's five lines.
  fs::remove(dir + "/kill.log");
  kill_fails("KILL", 101, 1);
  // Forcing skips SIGTERM altogether. 103 still fails from the setup above and 101 now fails too,
  // leaving 102 as the single one terminated.
  r = stop("YES");
  EXPECT_EQ(kill_log(), "-KILL 101\n-KILL 102\n-KILL 103\n");
  EXPECT_EQ(r.details[0].method, "force (SIGKILL)");
  EXPECT_FALSE(r.details[0].success);
  EXPECT_EQ(r.total_terminated, 1);
}

TEST_F(Termination, MacListingAndUnstartableKill) {
  manager.platform_tag = Platform::MacOS;
  listing("  55 Simulator /Applications/Kavro Studio/Simulator.app/simulator -x\n");
  StopResult r = stop(false);
  EXPECT_EQ(support::read_file(dir + "/ps.args"), "-axo pid=,ucomm=,command=\n");
  EXPECT_EQ(r.platform, "macOS");
  EXPECT_EQ(r.total_found, 1);
  EXPECT_EQ(kill_log(), "-TERM 55\n");

  manager.platform_tag = Platform::Linux;
  listing("  7 simulator sim\n");
  // A kill that cannot be started at all: ps goes on working through its absolute commands.
  write_executable(dir + "/ps", "#!/bin/sh\n/bin/cat " + dir + "/listing.txt\n");
  fs::remove(dir + "/kill");
  // With PATH reduced to this folder and the fake kill deleted, no kill command can be found
  // there. No signal was attempted, hence the method "unknown".
  env.set("PATH", dir);
  r = stop(true);
  ASSERT_EQ(r.details.size(), 1u);
  EXPECT_EQ(r.details[0].method, "unknown");
  EXPECT_EQ(r.errors.at(0).rfind("Failed to terminate process 7: ", 0), 0u) << r.errors.at(0);

  auto found = parse_ps_listing("  55 Simulator /Applications/Kavro Studio/Simulator.app/simulator -x\n", "darwin", 1);
  // The third column runs to the end of the line, so the space inside "Kavro Studio" must not cut
  // the command short.
  EXPECT_EQ(found.at(0).command, "/Applications/Kavro Studio/Simulator.app/simulator -x");
  EXPECT_EQ(found.at(0).platform, "darwin");
}

// 0 and negative ids name process groups (kill -KILL -1 reaches every process the user may
// signal), 1 is init, and the server's own id is the server: none of them is ever listed.
TEST(ProcessListing, OnlyOtherRealProcessesAreListed) {
  const long long self = 4000;
  const std::string ps =
      "  0 simulator a\n -1 simulator b\n  1 simulator c\n  4000 simulator d\n  2 simulator e\n  4001 simulator f\n";
  std::vector<long long> listed;
  for (const auto& p : parse_ps_listing(ps, "linux", self)) listed.push_back(p.pid);
  EXPECT_EQ(listed, (std::vector<long long>{2, 4001}));
  const std::string tasklist =
      "\"simulator.exe\",\"0\"\n\"simulator.exe\",\"-1\"\n\"simulator.exe\",\"1\"\n\"simulator.exe\",\"4000\"\n"
      "\"simulator.exe\",\"2\"\n";
  listed.clear();
  for (const auto& e : parse_tasklist_listing(tasklist, self)) listed.push_back(e.pid);
  EXPECT_EQ(listed, (std::vector<long long>{2}));
}

// Another instance of this server (its short name is cut to "kavro-simulator" too) is never
// listed, however it was started; a simulator whose command merely mentions the server's name, and
// the stub simulator, whose short name is the same as the server's, are.
TEST(ProcessListing, InstancesOfThisServerAreNotListed) {
  // Rows 10 to 13 are servers started by full path, bare name, a path containing a space, and a
  // relative path. Cutting row 12 at its first space would give "/home/a" and miss it, whereas
  // searching the whole line for the name would wrongly drop row 15. Row 16 shows that a longer
  // name is no match.
  const std::string ps =
      "  10 kavro-simulator /usr/bin/kavro-simulator-mcp --tools all\n"
      "  11 kavro-simulator kavro-simulator-mcp\n"
      "  12 kavro-simulator /home/a b/node_modules/kavro-simulator-mcp-linux-x64/bin/kavro-simulator-mcp --http 0\n"
      "  13 kavro-simulator ./build/kavro-simulator-mcp\n"
      "  14 kavro-simulator /opt/sdk/kavro-simulator-stub --port 38888\n"
      "  15 simulator /sdk/tools/simulator --log kavro-simulator-mcp\n"
      "  16 kavro-simulator /usr/bin/kavro-simulator-mcpx\n";
  std::vector<long long> listed;
  // Passing 1 as the server's own id keeps the own-id rule from hiding any of these rows, so the
  // command text alone decides.
  for (const auto& p : parse_ps_listing(ps, "linux", 1)) listed.push_back(p.pid);
  EXPECT_EQ(listed, (std::vector<long long>{14, 15, 16}));
}

TEST(ProcessListing, TasklistParsing) {
  // One row survives. "System" is another image and also has the own id 4, "abc" is not a number,
  // "lonely" has no id field, and the blank line is skipped. The image name matches regardless of
  // case but is returned as written.
  auto entries = parse_tasklist_listing(
      "\"System\",\"4\",\"Services\",\"0\",\"1,234 K\"\r\n"
      "\"Simulator.EXE\",\"812\",\"Console\",\"1\",\"50,000 K\"\r\n"
      "\"simulator.exe\",\"abc\",\"Console\"\r\n"
      "\"lonely\"\r\n\r\n",
      4);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].pid, 812);
  EXPECT_EQ(entries[0].image, "Simulator.EXE");
  EXPECT_TRUE(force_flag_meaning("On"));
  EXPECT_FALSE(force_flag_meaning(0));
}

}  // namespace
}  // namespace kavro
