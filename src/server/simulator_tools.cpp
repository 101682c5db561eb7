// The simulator start and stop tools and their texts.
#include <boost/asio/this_coro.hpp>

#include "server/tool_arguments.hpp"
#include "errors/cancellation.hpp"
#include "server/simulator_mcp_server.hpp"
#include "server/tool_table.hpp"
#include "server/tool_texts.hpp"
#include "errors/errors.hpp"
#include "validation/conversions.hpp"
#include "validation/validators.hpp"
#include "text/time_text.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {



asio::awaitable<ToolResult> _handle_start_simulator(KavroSimulatorMCPServer& self, const json& arguments, const Progress& progress) {
  const json wait_time = arg_or(arguments, "wait_time", 5000);
  const json timeout = arg_or(arguments, "timeout", 10000);
  ProcessManager::StartProgress on_wait;
  if (progress)
    on_wait = [&progress](long long elapsed, long long total) {
      progress(static_cast<double>(elapsed), static_cast<double>(total));
    };
  std::exception_ptr failure;
  try {
    const StartResult started = co_await self.process_manager.start_simulator(wait_time, timeout, on_wait);
    co_return text_result(_format_simulator_startup_response(self.process_manager.platform_tag, true, started.path, started.pid, std::nullopt));
  } catch (...) {
    failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  self.logger.error("Failed to start simulator", failure);
  std::string expected;
  try {
    expected = self.process_manager.get_simulator_executable_path().value_or("");
  } catch (...) {
  }
  co_return error_result(_format_simulator_startup_response(self.process_manager.platform_tag, false, expected, std::nullopt, error_text(failure)));
}

asio::awaitable<ToolResult> _handle_stop_simulator(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json force_arg = arg_or(arguments, "force", false);
  const json timeout = arg_or(arguments, "timeout", 3000);
  require_valid(validate_force_flag(force_arg), "Invalid force flag");
  require_valid(validate_timeout(timeout), "Invalid timeout");
  const bool force = force_flag_meaning(force_arg);

  self.logger.info("Attempting to close simulator via web request...");
  std::exception_ptr web_failure;
  try {
    {
      auto scope = self.api_client.scoped();
      co_await self.api_client.close_simulator();
    }
    self.logger.info("Simulator closed successfully via web request");
    co_return text_result(
        "✅ Kavro Web Simulator closed successfully via web request\n\nMethod: Web API (POST /system/close)\n"
        "Result: Simulator shutdown initiated gracefully");
  } catch (...) {
    web_failure = std::current_exception();
  }
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (is_cancelled(state, web_failure)) std::rethrow_exception(web_failure);
  const std::string web_error = error_text(web_failure);
  self.logger.warning("Web request failed, falling back to process termination: " + web_error);
  if (!force) {
    self.logger.info("Web request failed and force=False, not using process termination");
    co_return error_result("⚠️ Web request to close simulator failed\n\nError: " + web_error +
                          "\n\nSuggestion:\n1. Try again with force=True to use process termination\n"
                          "2. Ensure simulator is running and API is accessible\n"
                          "3. Check if simulator is already closed");
  }
  self.logger.info("Using process termination as fallback (force mode)");
  std::exception_ptr stop_failure;
  try {
    const StopResult report = co_await self.process_manager._stop_validated(true, *to_integer(timeout));
    ToolResult result = text_result("✅ Kavro Web Simulator closed via process termination (fallback)\n\n" +
                                    _format_simulator_stop_response(report) +
                                    "\n\nNote: Web request failed initially, process termination was used as fallback.");
    // A termination or the search that failed leaves the simulator running: the stop did not happen.
    result.is_error = !report.success;
    co_return result;
  } catch (...) {
    stop_failure = std::current_exception();
  }
  if (is_cancelled(state, stop_failure)) std::rethrow_exception(stop_failure);
  const std::string stop_error = error_text(stop_failure);
  self.logger.error("Both web request and process termination failed: " + stop_error);
  throw ValidationError("Failed to close simulator using both methods:\nWeb request error: " + web_error +
                        "\nProcess termination error: " + stop_error);
}

// Catalogue order.
const ToolEntry kSimulatorTools[] = {
    {"start_simulator",
     "Start the Kavro Web Simulator for web application testing",
     []() -> json {
       return {{"wait_time",
        {{"type", "number"},
         {"description",
          "Wait time in milliseconds before considering startup successful (default: 5000)"},
         {"default", 5000}}},
       {"timeout",
        {{"type", "number"},
         {"description", "Timeout in milliseconds for the startup process (default: 10000)"},
         {"default", 10000}}}};
     },
     {},
     &_handle_start_simulator},
    {"stop_simulator",
     "Close the Kavro Web Simulator using web request (preferred) or process termination as "
      "fallback",
     []() -> json {
       return {{"force",
        {{"type", "boolean"},
         {"description", "Force terminate the process if web request fails (default: False)"},
         {"default", false}}},
       {"timeout",
        {{"type", "number"},
         {"description", "Timeout in milliseconds for web request (default: 3000)"},
         {"default", 3000}}},
       {"fast_mode",
        {{"type", "boolean"},
         {"description", "Enable fast mode for quicker response (default: True)"},
         {"default", true}}}};
     },
     {},
     &_handle_stop_simulator},
};

}  // namespace

std::string _format_simulator_startup_response(Platform platform_tag, bool success, const std::string& path,
                                               std::optional<long long> pid,
                                               const std::optional<std::string>& error) {
  const std::string platform = platform_display_name(platform_tag);
  if (success && pid)
    return "✅ Kavro Web Simulator started successfully\nPlatform: " + platform + "\nInstallation Path: " + path +
           "\nProcess ID: " + std::to_string(*pid) + "\nStartup Time: " + clock_time(std::chrono::system_clock::now()) +
           "\n\nNote: Kavro Web Simulator should now be running in a separate window.";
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
  if (report.success && report.total_found == 0)
    return "✅ Kavro Web Simulator process check completed\nPlatform: " + report.platform + "\nCheck Time: " +
           stamp + "\n\nResult: No running simulator processes found";
  const std::string counts = "\nPlatform: " + report.platform + "\nExecution Time: " + stamp +
                             "\nProcesses Found: " + std::to_string(report.total_found) +
                             "\nSuccessfully Terminated: " + std::to_string(report.total_terminated) +
                             "\nExecution Duration: " + std::to_string(report.duration) + "ms\n\n";
  if (report.success) {
    std::string text = "✅ Kavro Web Simulator process termination successful" + counts + "Termination Details:\n";
    std::string lines;
    for (const auto& d : report.details)
      if (d.success)
        lines += (lines.empty() ? "" : "\n") + std::string("  - Process ") + d.name + " (PID: " +
                 std::to_string(d.pid) + ") - " + d.method;
    return text + lines;
  }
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

std::span<const ToolEntry> simulator_tools() { return kSimulatorTools; }

}  // namespace kavro
