#pragma once
// One row per tool: its name, the description and input schema clients see, and its handler.
// Each tool family keeps its rows beside its handlers; the catalogue is the families' rows in
// order.
#include <boost/asio/awaitable.hpp>
#include <span>
#include <string_view>
#include <vector>

#include "json.hpp"
#include "server/tool_result.hpp"

namespace kavro {

class KavroSimulatorMCPServer;

using ToolHandler = boost::asio::awaitable<ToolResult> (*)(KavroSimulatorMCPServer& self, const json& arguments,
                                                          const Progress& progress);

struct ToolEntry {
  std::string_view name;
  const char* description;
  json (*properties)();  // the input schema's properties; null: the tool takes no arguments
  std::vector<const char*> required;  // the names the input schema requires
  ToolHandler handler;
};

// The rows of each family, in catalogue order.
std::span<const ToolEntry> remote_app_tools();
std::span<const ToolEntry> display_window_tools();
std::span<const ToolEntry> simulator_tools();

// The tool's row, by exact, case-sensitive name; null for an unknown name.
const ToolEntry* find_tool(std::string_view name);

// The Tool records of every row, in catalogue order.
json tool_definitions();

}  // namespace kavro
