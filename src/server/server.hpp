#pragma once
// KavroSimulatorMCPServer: owns the API client and the MCP server object, lists the tools
// and dispatches every tool call to its handler.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "client/api_client.hpp"
#include "mcp/server.hpp"
#include "types/json.hpp"
#include "util/logger.hpp"

namespace kavro {

// The ordered list of content items a tool answers with: always exactly one text item.
using ToolResult = json;
ToolResult text_result(std::string text);

class KavroSimulatorMCPServer {
 public:
  explicit KavroSimulatorMCPServer(boost::asio::any_io_executor executor);
  ~KavroSimulatorMCPServer();

  // The 21 Tool records in catalogue order, built afresh on every call.
  static json _get_tool_definitions();

  // Never fails with an ordinary failure: every failure becomes its error text.
  boost::asio::awaitable<ToolResult> _handle_tool_call(std::string name, json arguments);

  // Serves on standard input and output until the client closes its end.
  boost::asio::awaitable<void> run();
  // The same on any transport (tests).
  boost::asio::awaitable<void> run(mcp::Transport& transport);

  using Handler = boost::asio::awaitable<ToolResult> (KavroSimulatorMCPServer::*)(const json&);
  struct ToolEntry {
    std::string_view name;
    Handler handler;
  };

  Logger& logger;
  SimulatorAPIClient api_client;
  mcp::Server server;

 private:
  void _setup_handlers();
  boost::asio::any_io_executor executor_;
};

}  // namespace kavro
