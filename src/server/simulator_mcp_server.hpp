#pragma once
// KavroSimulatorMCPServer: owns the API client, the process manager, the window's frames and the
// MCP server object, lists the tools and dispatches every tool call to its handler
// (server/tool_table.hpp).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <optional>
#include <string>

#include "capture/window_capture.hpp"
#include "capture/window_frames.hpp"
#include "client/api_client.hpp"
#include "json.hpp"
#include "logging/logger.hpp"
#include "mcp/mcp_server.hpp"
#include "mcp/task_group.hpp"
#include "process/process_manager.hpp"
#include "reading/screen_history.hpp"
#include "reading/screen_reader.hpp"
#include "recording/recorder.hpp"
#include "workers/file_workers.hpp"
#include "server/activity_log.hpp"
#include "server/recording_resources.hpp"
#include "server/tool_result.hpp"
#include "server/tool_table.hpp"

namespace kavro::mcp {
class Endpoint;
}

namespace kavro {

class KavroSimulatorMCPServer {
 public:
  // `tools`: the standard 21 tools, or all of them (the screen tools and annotations besides);
  // `workers`: where pictures are made, `files`: where files a client names are looked at,
  // written and read (both outlive this object).
  KavroSimulatorMCPServer(boost::asio::any_io_executor executor, PictureWorkers& workers, FileWorkers& files,
                          ToolSet tools = ToolSet::Standard);
  ~KavroSimulatorMCPServer();

  // The standard set's Tool records in catalogue order, built afresh on every call.
  static json _get_tool_definitions();

  // Never fails with an ordinary failure: every failure becomes its log lines and its error
  // text here, in the one place (server/tool_calls.cpp). A client that shows views may also call
  // the tools only views call.
  boost::asio::awaitable<ToolResult> _handle_tool_call(std::string name, json arguments,
                                                       Progress progress = {}, bool shows_views = false);

  // Serves on the endpoint (stdio's line session, or Streamable HTTP) until it is done: the
  // client closed its end, or the listener stopped.
  boost::asio::awaitable<void> run(mcp::Endpoint& endpoint);

  Logger& logger;
  SimulatorAPIClient api_client;
  ProcessManager process_manager;
  // What runs beyond the call that started it (a recording's loop, shared captures, the display's
  // rest): ended with the server, in one place (end_background).
  mcp::TaskGroup background;
  WindowCapture window_capture;  // the system's way of capturing the simulator's window
  WindowFrames frames;           // the simulator window's captures, shared by every client
  ActivityLog activity;  // the recent tool calls of every client, for the live view
  Recorder recorder;     // the recording of the window under way (one at a time)
  FileWorkers& files;
  RecordingResources recordings;  // the finished recordings, as resources
  ScreenReader reader;            // the screen's text (its engine loaded at the first read)
  ScreenHistory history;          // what answers showed of the screen
  mcp::Server server;
  mcp::TaskGroup reports;  // usage reports in flight
  const ToolSet tools;
  // The setting that turned usage reports off (read once at construction), or nothing.
  std::optional<std::string> reports_off_by;

 private:
  void _setup_handlers();
  // Starts work in the background; gives back what cancels it alone.
  StartBackground in_background();
  // Ends what runs in the background: a recording finished properly, the rest cancelled and
  // waited for (kBackgroundBound at most).
  boost::asio::awaitable<void> end_background();
  // A call as clients make it: the dispatcher's answer, and the call in the activity list.
  boost::asio::awaitable<ToolResult> _call_and_list(std::string name, json arguments, Progress progress,
                                                    bool shows_views);
  void _report_usage(const Tool& tool, const std::string& name, const json& arguments);
};

}  // namespace kavro
