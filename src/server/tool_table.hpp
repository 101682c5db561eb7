#pragma once
// The catalogue: each tool family declares its tools beside their handlers (a declaration per
// tool, server/tool_declaration.hpp); the catalogue is the families' tools in order. The
// standard set is the 21 tools; the full set adds the screen tools, the live view's tools and
// every tool's annotations. The tools only the live view calls are there for clients that show
// views alone.
#include <optional>
#include <span>
#include <string_view>

#include "json.hpp"

namespace kavro {

class Tool;

enum class ToolSet { Standard, All };
// "standard" or "all" (any letter case); nothing for another word.
std::optional<ToolSet> parse_tool_set(std::string_view word);
// KAVRO_MCP_TOOLS: the same words, or a settings form's switch, "true" (all) or "false" (standard).
std::optional<ToolSet> parse_tool_set_setting(std::string_view word);

// The tools of each family, in catalogue order.
std::span<const Tool* const> remote_app_tools();
std::span<const Tool* const> display_window_tools();
std::span<const Tool* const> simulator_tools();
std::span<const Tool* const> screen_tools();  // in the full set only
std::span<const Tool* const> reading_tools();  // in the full set only
std::span<const Tool* const> recording_tools();  // in the full set only
std::span<const Tool* const> view_tools();    // in the full set only
// remote_press as the live view presses keys (its own name, the same check and texts).
const Tool& remote_press_for_views();

// The tool by exact, case-sensitive name within the set; null for an unknown name. A client that
// shows views also has the tools only views call.
const Tool* find_tool(std::string_view name, ToolSet set = ToolSet::Standard, bool shows_views = false);

// The Tool records of the set, in catalogue order.
json tool_definitions(ToolSet set = ToolSet::Standard, bool shows_views = false);

}  // namespace kavro
