/*
 * Checks the logging layer from the formatting of single records up to loggers that write to the
 * console and to a file. The format tests build a LogRecord by hand and compare the resulting
 * line. The file tests run in a temporary working directory, capture stderr for the console side
 * and read the log file back for the other. The registry test works on the process-wide
 * LoggerManager and on LOG_LEVEL, so it has to put both back when it is done.
 */
#include <gtest/gtest.h>

#include "support/environment.hpp"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "child_process.hpp"
#include "errors/errors.hpp"
#include "logging/logger.hpp"

namespace kavro {
namespace {

// Runs the test body inside a fresh working directory, so logs/ lands there.
class InTempDir : public ::testing::Test {
 protected:
  // The working directory belongs to the whole process. The old one is noted before the change,
  // and a test must create its Logger after this has run, or logs/ would be looked for elsewhere.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = support::make_temp_dir();
    std::filesystem::current_path(dir_);
  }
  // Leaves the directory before deleting it, so the process is never left standing in one that no
  // longer exists.
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::string log_file() const { return support::read_file(dir_ + "/logs/kavro-simulator-mcp.log"); }
  std::filesystem::path old_;
  std::string dir_;
};

TEST(LogFormat, ConsoleLine) {
  json fields = {{"k", 1}};
  // The record points to fields and does not own them, so they must outlive it. They do not appear
  // in the console line, and %s and {x} in the message are printed as they are. The level is
  // padded to eight characters, the width of CRITICAL.
  LogRecord r{"Main", Level::Info, "Hello %s {x}", std::chrono::system_clock::now(), "f", 1, "", &fields};
  std::string line = format_console_line(r);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d\d:\d\d:\d\d\] INFO     Main: Hello %s \{x\})")))
      << line;
  r.level = Level::Critical;
  r.exception_text = "ProcessError: boom";
  line = format_console_line(r);
  EXPECT_NE(line.find("] CRITICAL Main: Hello %s {x}\nProcessError: boom"), std::string::npos) << line;
}

// A value with a line feed and a made-up record in it stays within its own line; so does an error
// text, on the line after the message. Other bytes are kept.
TEST(LogFormat, ControlCharactersAreWrittenEscaped) {
  LogRecord r{"KavroSimulatorMCPServer", Level::Error, "Tool call failed: x\n[12:00:00] INFO     Main: forged\r\x1b[2K\x7f",
              std::chrono::system_clock::now(), "f", 1, "ValidationError: Unknown tool: x\n[12:00:00] INFO     Main: forged",
              nullptr};
  const std::string line = format_console_line(r);
  // The time at the front varies, so the comparison starts after it. The only real line feed left
  // is the one between message and error text.
  const auto head = line.find(" KavroSimulatorMCPServer: ");
  ASSERT_NE(head, std::string::npos) << line;
  EXPECT_EQ(line.substr(head),
            " KavroSimulatorMCPServer: Tool call failed: x\\n[12:00:00] INFO     Main: forged\\r\\x1B[2K\\x7F\n"
            "ValidationError: Unknown tool: x\\n[12:00:00] INFO     Main: forged");
  r.message = "tab\tcaf\xC3\xA9";
  r.exception_text.clear();
  // The old offset still fits: it is the same record with the same time and level, so the text
  // before the name has not changed length.
  EXPECT_EQ(format_console_line(r).substr(head), " KavroSimulatorMCPServer: tab\tcaf\xC3\xA9");
}

TEST(LogFormat, FileLineMembersAndEncoding) {
  json fields = {{"path", "caf\xC3\xA9 \xF0\x9F\x98\x80"}, {"n", 2}, {"x", 0.5},
                 {"args", {{"a", {1, true, nullptr}}}}};
  LogRecord r{"SimulatorAPIClient", Level::Warning, "m\"q\n", std::chrono::system_clock::now(),
              "_make_request", 42, "", &fields};
  std::string line = format_file_line(r);
  std::smatch m;
  // The fraction of a second is optional in the pattern. The third group takes what follows the
  // timestamp, which can be compared exactly: the fixed members first, then the fields in the
  // order given.
  ASSERT_TRUE(std::regex_match(
      line, m,
      std::regex(R"re(\{"timestamp": "(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?Z)", (.*)\})re")))
      << line;
  EXPECT_EQ(m[3].str(),
            R"("level": "WARNING", "module": "SimulatorAPIClient", "message": "m\"q\n", )"
            R"("function": "_make_request", "line": 42, "path": "caf\u00e9 \ud83d\ude00", )"
            R"("n": 2, "x": 0.5, "args": {"a": [1, true, null]})");
  for (char c : line) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

// The return type, the qualifiers and the parameters are cut away, even when the return type
// itself contains :: and template brackets.
TEST(LogFormat, FunctionNames) {
  EXPECT_EQ(short_function_name("void kavro::Foo::bar(int)"), "bar");
  EXPECT_EQ(short_function_name("boost::asio::awaitable<nlohmann::json> kavro::S::_handle_x(const json&)"),
            "_handle_x");
  EXPECT_EQ(short_function_name("int main()"), "main");
}

TEST_F(InTempDir, ErrorRecordCarriesTypeMessageAndException) {
  Logger log("T1", Level::Info);
  testing::internal::CaptureStderr();
  log.error("Failed to press remote key",
            std::make_exception_ptr(APIConnectionError("Unable to connect")),
            {{"key", "enter"}, {"duration", 100}});
  log.error("Plain failure");
  log.warning("Statistics failed", {{"error", "boom"}});
  log.debug("dropped");
  std::string console = testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find("ERROR    T1: Failed to press remote key\nAPIConnectionError: Unable to connect\n"),
            std::string::npos);
  EXPECT_NE(console.find("ERROR    T1: Plain failure\n"), std::string::npos);
  EXPECT_EQ(console.find("dropped"), std::string::npos);

  std::string file = log_file();
  auto first = file.substr(0, file.find('\n'));
  EXPECT_NE(first.find(R"("line": )"), std::string::npos);
  // The exception text comes before the caller's fields, and the type and message taken from the
  // exception come after them.
  EXPECT_NE(first.find(R"(, "exception": "APIConnectionError: Unable to connect", "key": "enter", )"
                       R"("duration": 100, "error_type": "APIConnectionError", )"
                       R"("error_message": "Unable to connect"})"),
            std::string::npos)
      << first;
  // TestBody is the method that googletest's macro makes of this test, so the record names the
  // caller and not a function of the logger.
  EXPECT_NE(first.find(R"("function": "TestBody")"), std::string::npos) << first;
  std::size_t lines = 0;
  for (char c : file) lines += c == '\n';
  // Three lines for four calls: debug lies below the Info threshold and reaches neither output.
  EXPECT_EQ(lines, 3u);
  // The search starts at the end of the first line: records logged without an exception have no
  // error_type.
  EXPECT_EQ(file.find("error_type", file.find('\n')), std::string::npos);
  EXPECT_NE(file.find(R"("message": "Statistics failed", "function": "TestBody")"), std::string::npos);
}

TEST_F(InTempDir, UnwritableLogFolderFallsBackToConsole) {
  { std::ofstream blocker("logs"); }
  // A plain file called logs now stands where the folder would go, so the folder cannot be made.
  // The logger must still be constructed without throwing.
  Logger log("T2", Level::Debug);
  EXPECT_FALSE(log.has_file_output());
  testing::internal::CaptureStderr();
  log.info("still here");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("INFO     T2: still here"), std::string::npos);
}

TEST(LoggerRegistry, FirstThresholdStaysAndDefaultsApply) {
  auto& manager = LoggerManager::instance();
  Logger& a = get_logger("RegistryA", "ERROR");
  // A name has one logger, and the level of a second request for it is ignored.
  EXPECT_EQ(&get_logger("RegistryA", "DEBUG"), &a);
  EXPECT_EQ(a.threshold(), Level::Error);
  Logger& b = get_logger("RegistryB");
  // A logger created without a level follows the default even when that changes later.
  manager.set_default_level("error");
  EXPECT_EQ(b.threshold(), Level::Error);
  EXPECT_EQ(get_logger("RegistryC").threshold(), Level::Error);
  manager.set_default_level("INFO");

  struct Case {
    const char* value;
    Level expected;
    bool understood;
  };
  // Level names match in any case, but spaces are not trimmed. An empty variable counts as not
  // set, so it brings no complaint.
  for (Case c : {Case{"debug", Level::Debug, true}, Case{"nonsense", Level::Info, false},
                 Case{" DEBUG", Level::Info, false}, Case{"Warning", Level::Warning, true}, Case{"", Level::Info, true}}) {
    // Starts each case from INFO; otherwise Debug from the first one could still be in force when
    // the next value is refused. b is the one examined because it has no level of its own.
    manager.set_default_level("INFO");
    test::set_env("LOG_LEVEL", c.value);
    manager.configure_from_env();
    EXPECT_EQ(b.threshold(), c.expected) << c.value;
    EXPECT_EQ(manager.level_not_understood(),
              c.understood ? std::nullopt
                           : std::optional<std::string>(std::string("LOG_LEVEL=") + c.value +
                                                        " is not understood (DEBUG, INFO, WARNING, ERROR or CRITICAL): "
                                                        "INFO is used"))
        << c.value;
  }
  // Later tests in this process would otherwise inherit the variable and the last level.
  test::unset_env("LOG_LEVEL");
  manager.set_default_level("INFO");
}

TEST_F(InTempDir, ContextAndPerformanceWrappers) {
  Logger log("T3", Level::Debug);
  // A field given with the call wins over the context's field of the same name and keeps its
  // place: tool "a" is written as "b", still between request and extra.
  auto ctx = with_log_context(log, {{"request", 7}, {"tool", "a"}});
  testing::internal::CaptureStderr();
  ctx.info("with context", {{"tool", "b"}, {"extra", true}});
  auto timed = log_performance(log, "sum")([](int a, int b) { return a + b; });
  EXPECT_EQ(timed(2, 3), 5);
  // The wrapper logs the failure and lets the exception through, so the caller still has to handle
  // it.
  auto failing = log_performance(log, "fail")([] { throw ValueError("bad"); });
  EXPECT_THROW(failing(), ValueError);
  testing::internal::GetCapturedStderr();
  std::string file = log_file();
  EXPECT_NE(file.find(R"("request": 7, "tool": "b", "extra": true})"), std::string::npos) << file;
  EXPECT_NE(file.find(R"("message": "Operation completed: sum")"), std::string::npos);
  EXPECT_NE(file.find(R"("operation": "sum", "duration": )"), std::string::npos);
  EXPECT_NE(file.find(R"("message": "Operation failed: fail")"), std::string::npos);
  EXPECT_NE(file.find(R"("success": false, "error_type": "ValueError", "error_message": "bad"})"),
            std::string::npos);
}

}  // namespace
}  // namespace kavro
