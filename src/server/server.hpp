#pragma once
// KavroSimulatorMCPServer: owns the API client and the MCP server object, lists the tools
// and dispatches every tool call to its handler.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "client/api_client.hpp"
#include "mcp/server.hpp"
#include "types/json.hpp"
#include "util/background_tasks.hpp"
#include "util/logger.hpp"
#include "util/process_manager.hpp"

namespace kavro {

// The ordered list of content items a tool answers with: always exactly one text item.
using ToolResult = json;
ToolResult text_result(std::string text);

// Lets a handler tell a client that asked for it how far a long call has come.
using Progress = std::function<void(double progress, double total)>;

class KavroSimulatorMCPServer {
 public:
  explicit KavroSimulatorMCPServer(boost::asio::any_io_executor executor);
  ~KavroSimulatorMCPServer();

  // The 21 Tool records in catalogue order, built afresh on every call.
  static json _get_tool_definitions();

  // Never fails with an ordinary failure: every failure becomes its error text.
  boost::asio::awaitable<ToolResult> _handle_tool_call(std::string name, json arguments,
                                                       Progress progress = {});

  // Serves on standard input and output until the client closes its end.
  boost::asio::awaitable<void> run();
  // The same on any transport (tests).
  boost::asio::awaitable<void> run(mcp::Transport& transport);

  // Remote-control and application tools.
  boost::asio::awaitable<ToolResult> _handle_remote_press(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_get_remote_keys(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_get_remote_ui_status(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_install_app(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_uninstall_app(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_list_apps(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_get_app_status(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_get_simulator_info(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_launch_app(const json& arguments, const Progress& progress);
  std::string _format_remote_control_info(const RemoteControlInfo& info) const;
  std::string _format_app_list(const std::vector<AppInfo>& apps) const;
  std::string _format_app_status(const AppInfo& app) const;
  std::string _get_app_type_description(const json& app_type) const;

  // Display and window tools.
  boost::asio::awaitable<ToolResult> _handle_set_orientation(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_set_scale(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_set_resolution(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_toggle_fullscreen(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_get_display_info(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_set_always_on_top(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_minimize_window(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_open_devtools(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_change_remote_type(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_toggle_remote_visibility(const json& arguments, const Progress& progress);
  std::string _format_display_info(const DisplayInfo& info) const;

  // Simulator start and stop tools.
  boost::asio::awaitable<ToolResult> _handle_start_simulator(const json& arguments, const Progress& progress);
  boost::asio::awaitable<ToolResult> _handle_stop_simulator(const json& arguments, const Progress& progress);
  std::string _format_simulator_startup_response(bool success, const std::string& path,
                                                 std::optional<long long> pid,
                                                 const std::optional<std::string>& error) const;
  std::string _format_simulator_stop_response(const StopResult& report) const;

  using Handler = boost::asio::awaitable<ToolResult> (KavroSimulatorMCPServer::*)(const json&, const Progress&);
  struct ToolEntry {
    std::string_view name;
    Handler handler;
  };

  Logger& logger;
  SimulatorAPIClient api_client;
  ProcessManager process_manager;
  mcp::Server server;
  BackgroundTasks reports;  // usage reports in flight

 private:
  void _setup_handlers();
  // Logs a handler's failure (unless the call was cancelled) and throws it on unchanged.
  // (Coroutine parameters are references: callers await at once, and g++ 12 mishandles
  // by-value temporaries that live across a co_await which throws.)
  // The record's origin is the handler that calls it.
  boost::asio::awaitable<ToolResult> _fail(
      const char* message, const std::exception_ptr& failure, const json& fields,
      const SourceLocation& where = SourceLocation::current());
  using Operation = std::function<boost::asio::awaitable<json>()>;
  // One API operation in a scoped use of the client whose answer is not examined: answers
  // `done` on success, logs `failure_message` with `fields` on failure.
  boost::asio::awaitable<ToolResult> _call_unexamined(
      const Operation& operation, const std::string& done,
      const char* failure_message, const json& fields,
      const SourceLocation& where = SourceLocation::current());
  // One API operation in a scoped use of the client whose answer must report success (install,
  // uninstall, launch): the answer, or a ValidationError with the text the answer gives for its
  // refusal (`refused` when it gives none).
  boost::asio::awaitable<json> _call_confirmed(const Operation& operation, const char* refused);
  boost::asio::any_io_executor executor_;
};

}  // namespace kavro
