#include "server/tool_table.hpp"


#include "server/tool_declaration.hpp"
#include "text/letter_case.hpp"

namespace kavro {

namespace {

// The families in catalogue order; a family of the full set only is left out of the standard one.
struct Family {
  std::span<const Tool* const> (*tools)();
  bool full_set_only;
};
constexpr Family kFamilies[] = {
    {remote_app_tools, false},
    {display_window_tools, false},
    {simulator_tools, false},
    {screen_tools, true},
    {reading_tools, true},
    {recording_tools, true},
    {view_tools, true},
};

// Calls `visit` with each tool of the set, in catalogue order, until it answers true.
template <class Visit>
void for_each_tool(ToolSet set, bool shows_views, Visit visit) {
  for (const Family& family : kFamilies) {
    if (family.full_set_only && set != ToolSet::All) continue;
    for (const Tool* tool : family.tools())
      if ((shows_views || !tool->view.view_only) && visit(*tool)) return;
  }
}

}  // namespace

std::optional<ToolSet> parse_tool_set(std::string_view word) {
  const std::string low = to_lower(std::string(word));
  if (low == "standard") return ToolSet::Standard;
  if (low == "all") return ToolSet::All;
  return std::nullopt;
}

std::optional<ToolSet> parse_tool_set_setting(std::string_view word) {
  const std::string low = to_lower(std::string(word));
  if (low == "true") return ToolSet::All;
  if (low == "false") return ToolSet::Standard;
  return parse_tool_set(word);
}

const Tool* find_tool(std::string_view name, ToolSet set, bool shows_views) {
  const Tool* found = nullptr;
  for_each_tool(set, shows_views, [&](const Tool& tool) {
    if (tool.name == name) found = &tool;
    return found != nullptr;
  });
  return found;
}

json tool_definitions(ToolSet set, bool shows_views) {
  json tools = json::array();
  for_each_tool(set, shows_views, [&](const Tool& tool) {
    tools.push_back(tool.definition(set == ToolSet::All));
    return false;
  });
  return tools;
}

}  // namespace kavro
