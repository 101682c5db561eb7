// The simulator start and stop tools and their texts.
#include "errors/errors.hpp"
#include "server/tool_declaration.hpp"
#include "server/tool_table.hpp"
#include "server/tool_texts.hpp"
#include "validation/conversions.hpp"
#include "validation/validators.hpp"
#include "text/time_text.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// Both stay json, so a value of the wrong type can reach start_simulator as the client sent it; a
// numeric member would need a conversion before that check.
struct StartArguments {
  json wait_time;
  json timeout;
};
// Both are checked by the start itself (the process manager), with texts of its own.
const Field<StartArguments> kStartFields[] = {
    {.name = "wait_time",
     .member = into<&StartArguments::wait_time>,
     .schema = {.type = "number",
                .description = "Wait time in milliseconds before considering startup successful (default: 5000)",
                .shows_default = true},
     .fallback = 5000},
    {.name = "timeout",
     .member = into<&StartArguments::timeout>,
     .schema = {.type = "number",
                .description = "Timeout in milliseconds for the startup process (default: 10000)",
                .shows_default = true},
     .fallback = 10000},
};

// Success is the only outcome worded here. A start that fails leaves as an exception, and
// start_failure, named in kStartSimulator, turns it into the answer.
asio::awaitable<ToolResult> _handle_start_simulator(const StartArguments& a, ToolContext& context) {
  ProcessManager::StartProgress on_wait;
  // Without a progress callback in the context, on_wait stays as default-constructed. The lambda
  // holds a reference into context, which is sound because the start is awaited to its end inside
  // this coroutine.
  if (context.progress)
    on_wait = [&progress = context.progress](long long elapsed, long long total) {
      // The figures go on as they come, not as a fraction or a percentage: 2000 of 5000 is
      // reported as 2000.0 of 5000.0.
      progress(static_cast<double>(elapsed), static_cast<double>(total));
    };
  const StartResult started = co_await context.processes.start_simulator(a.wait_time, a.timeout, on_wait);
  co_return text_result(_format_simulator_startup_response(context.processes.platform_tag, true, started.path,
                                                           started.pid, std::nullopt));
}

// A failed start answers with the troubleshooting text and the path where the simulator was
// expected (the search runs once more for it; its own failure leaves the path empty).
std::string start_failure(const std::exception_ptr& failure, ToolContext& context) {
  // Declared outside the try so that it is still an empty string if the search throws. The
  // catch-all matters: an exception escaping from here would take the place of the failure being
  // described.
  std::string expected;
  try {
    // A search that finds nothing also ends as empty text, so the answer then shows "Expected
    // Path:" with nothing after it.
    expected = context.processes.get_simulator_executable_path().value_or("");
  } catch (...) {
  }
  return _format_simulator_startup_response(context.processes.platform_tag, false, expected, std::nullopt,
                                            error_text(failure));
}

struct StopArguments {
  // Only permits the fallback: the web request is made first whatever its value.
  bool force;
  long long timeout;
  json fast_mode;  // accepted; it changes nothing
};
// Each default stands twice, in the description the client reads and in fallback (3000 for
// timeout, for example), so a change to one has to be made to the other.
const Field<StopArguments> kStopFields[] = {
    {.name = "force",
     .member = into<&StopArguments::force>,
     .schema = {.type = "boolean",
                .description = "Force terminate the process if web request fails (default: False)",
                .shows_default = true},
     .fallback = false,
     .check = {.validator = validate_force_flag, .invalid = "Invalid force flag"}},
    {.name = "timeout",
     .member = into<&StopArguments::timeout>,
     .schema = {.type = "number", .description = "Timeout in milliseconds for web request (default: 3000)", .shows_default = true},
     .fallback = 3000,
     .check = {.validator = validate_timeout, .invalid = "Invalid timeout"}},
    {.name = "fast_mode",
     .member = into<&StopArguments::fast_mode>,
     .schema = {.type = "boolean", .description = "Enable fast mode for quicker response (default: True)", .shows_default = true},
     .fallback = true},
};

// Tries the web request, then, only with force, process termination. Failure has three forms: an
// error result when force is off, an error result carrying the report when termination ran without
// success, and a ValidationError when termination itself threw.
asio::awaitable<ToolResult> _handle_stop_simulator(const StopArguments& a, ToolContext& context) {
  const bool force = a.force;
  Logger& logger = context.logger;

  logger.info("Attempting to close simulator via web request...");
  const auto close_call = [](SimulatorAPIClient& api) { return api.close_simulator(); };
  // Both lambdas are named locals because they must outlive the await: a coroutine lambda reaches
  // its captures through the lambda object, so a temporary destroyed early would leave them
  // dangling.
  const auto close = [&context, &close_call]() -> asio::awaitable<void> { co_await context.scoped(close_call); };
  // The failure comes back as a value, null on success. C++ forbids co_await inside a catch block,
  // and the fallback below has to await.
  const std::exception_ptr web_failure = co_await attempt(close);
  if (!web_failure) {
    logger.info("Simulator closed successfully via web request");
    co_return text_result(
        "✅ Kavro Web Simulator closed successfully via web request\n\nMethod: Web API (POST /system/close)\n"
        "Result: Simulator shutdown initiated gracefully");
  }
  // Kept as text because it is used again further down, in the refusal without force and in the
  // combined error.
  const std::string web_error = error_text(web_failure);
  logger.warning("Web request failed, falling back to process termination: " + web_error);
  if (!force) {
    logger.info("Web request failed and force=False, not using process termination");
    co_return error_result("⚠️ Web request to close simulator failed\n\nError: " + web_error +
                          "\n\nSuggestion:\n1. Try again with force=True to use process termination\n"
                          "2. Ensure simulator is running and API is accessible\n"
                          "3. Check if simulator is already closed");
  }
  logger.info("Using process termination as fallback (force mode)");
  // The lambda handed to attempt returns nothing, so the answer leaves it through this variable,
  // captured by reference.
  ToolResult result;
  const auto terminate = [&]() -> asio::awaitable<void> {
    const StopResult report = co_await context.processes._stop_validated(true, a.timeout);
    result = text_result("✅ Kavro Web Simulator closed via process termination (fallback)\n\n" +
                         _format_simulator_stop_response(report) +
                         "\n\nNote: Web request failed initially, process termination was used as fallback.");
    // A termination or the search that failed leaves the simulator running: the stop did not happen.
    result.is_error = !report.success;
  };
  const std::exception_ptr stop_failure = co_await attempt(terminate);
  // A null failure means terminate ran to its end and filled result. That includes a report
  // without success, which goes out marked as an error.
  if (!stop_failure) co_return result;
  const std::string stop_error = error_text(stop_failure);
  logger.error("Both web request and process termination failed: " + stop_error);
  // Both causes are given, since the second alone would hide why termination was tried at all.
  throw ValidationError("Failed to close simulator using both methods:\nWeb request error: " + web_error +
                        "\nProcess termination error: " + stop_error);
}

const DeclaredTool<StartArguments> kStartSimulator{
    "start_simulator", "Start the Kavro Web Simulator for web application testing", {"Start the simulator", Effect::Changes}, kStartFields,
    _handle_start_simulator, {"Failed to start simulator", start_failure, true}};
// Names no failure function, unlike kStartSimulator: the handler words its own failures.
const DeclaredTool<StopArguments> kStopSimulator{
    "stop_simulator",
    "Close the Kavro Web Simulator using web request (preferred) or process termination as "
    "fallback",
    {"Stop the simulator", Effect::Destructive}, kStopFields, _handle_stop_simulator};

// Catalogue order.
const Tool* const kSimulatorTools[] = {&kStartSimulator, &kStopSimulator};

}  // namespace

std::string _format_simulator_startup_response(Platform platform_tag, bool success, const std::string& path,
                                               std::optional<long long> pid,
                                               const std::optional<std::string>& error) {
  const std::string platform = platform_display_name(platform_tag);
  // Success needs a pid as well; without one the call falls through to the failure text.
  if (success && pid)
    return "✅ Kavro Web Simulator started successfully\nPlatform: " + platform + "\nInstallation Path: " + path +
           "\nProcess ID: " + std::to_string(*pid) + "\nStartup Time: " + clock_time(std::chrono::system_clock::now()) +
           "\n\nNote: Kavro Web Simulator should now be running in a separate window.";
  // A missing error and an empty one both read "Unknown error".
  return "❌ Kavro Web Simulator startup failed\nPlatform: " + platform +
         "\nError: " + (error && !error->empty() ? *error : "Unknown error") + "\nExpected Path: " + path +
         "\n\nTroubleshooting:\n"
         "1. Ensure KAVRO_SDK_ROOT environment variable is set correctly\n"
         "2. Ensure Kavro Studio is properly installed\n"
         "3. Ensure Kavro Web Simulator component is installed\n"
         "4. Check file permissions (Linux/macOS)\n"
         "\nConfiguration Examples:\n"
         "Windows: KAVRO_SDK_ROOT=\"C:/Kavro Studio\"\n"
         "Linux: KAVRO_SDK_ROOT=\"/home/user/kavro-studio\"\n"
         "macOS: KAVRO_SDK_ROOT=\"/Applications/Kavro Studio\"\n"
         "\nDefault paths will be used if no environment variables are set.";
}

std::string _format_simulator_stop_response(const StopResult& report) {
  const std::string stamp = clock_time(std::chrono::system_clock::now());
  // Has to come before the general success case, which would otherwise announce a termination with
  // zero counts and an empty list. A failed report that found 0 processes does not match and gets
  // the failure text.
  if (report.success && report.total_found == 0)
    return "✅ Kavro Web Simulator process check completed\nPlatform: " + report.platform + "\nCheck Time: " +
           stamp + "\n\nResult: No running simulator processes found";
  // Shared by the success and failure texts. The duration is printed with "ms" and no conversion,
  // so it must already be in milliseconds.
  const std::string counts = "\nPlatform: " + report.platform + "\nExecution Time: " + stamp +
                             "\nProcesses Found: " + std::to_string(report.total_found) +
                             "\nSuccessfully Terminated: " + std::to_string(report.total_terminated) +
                             "\nExecution Duration: " + std::to_string(report.duration) + "ms\n\n";
  if (report.success) {
    std::string text = "✅ Kavro Web Simulator process termination successful" + counts + "Termination Details:\n";
    // The newline goes before each entry except the first, so two processes give two lines and no
    // trailing break. Entries without success are left out.
    std::string lines;
    for (const auto& d : report.details)
      if (d.success)
        lines += (lines.empty() ? "" : "\n") + std::string("  - Process ") + d.name + " (PID: " +
                 std::to_string(d.pid) + ") - " + d.method;
    return text + lines;
  }
  // Two separate lists: errors holds the report's own messages, failures one line for each process
  // that was not ended. Either may be empty, leaving its heading with nothing below.
  std::string errors, failures;
  for (const auto& e : report.errors) errors += (errors.empty() ? "" : "\n") + std::string("  - ") + e;
  for (const auto& d : report.details)
    if (!d.success)
      failures += (failures.empty() ? "" : "\n") + std::string("  - Process ") + d.name + " (PID: " +
                  std::to_string(d.pid) + "): " + (d.error && !d.error->empty() ? *d.error : "Unknown error");
  return "❌ Kavro Web Simulator process termination failed" + counts + "Error Information:\n" + errors +
         "\n\nFailure Details:\n" + failures +
         "\n\nSuggestions:\n1. Try using force mode (force: true)\n2. Check process permissions\n"
         "3. Manually terminate related processes";
}

// The span points at an array of static storage, so callers may keep it; its order is the order of
// the array.
std::span<const Tool* const> simulator_tools() { return kSimulatorTools; }

}  // namespace kavro
