#pragma once
// The catalogue: each tool family declares its tools beside their handlers (a declaration per
// tool, server/tool_declaration.hpp); the catalogue is the families' tools in order.
#include <span>
#include <string_view>

#include "json.hpp"

namespace kavro {

class Tool;

// The tools of each family, in catalogue order.
std::span<const Tool* const> remote_app_tools();
std::span<const Tool* const> display_window_tools();
std::span<const Tool* const> simulator_tools();

// The tool by exact, case-sensitive name; null for an unknown name.
const Tool* find_tool(std::string_view name);

// The Tool records of every tool, in catalogue order.
json tool_definitions();

}  // namespace kavro
