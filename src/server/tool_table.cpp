#include "server/tool_table.hpp"

#include <array>

#include "server/tool_declaration.hpp"
#include "text/letter_case.hpp"

namespace kavro {

namespace {

std::span<const std::span<const Tool* const>> families(ToolSet set) {
  static const std::array<std::span<const Tool* const>, 4> all = {remote_app_tools(), display_window_tools(),
                                                                  simulator_tools(), screen_tools()};
  return std::span(all).first(set == ToolSet::All ? 4 : 3);
}

}  // namespace

std::optional<ToolSet> parse_tool_set(std::string_view word) {
  const std::string low = to_lower(std::string(word));
  if (low == "standard") return ToolSet::Standard;
  if (low == "all") return ToolSet::All;
  return std::nullopt;
}

const Tool* find_tool(std::string_view name, ToolSet set) {
  for (const auto& family : families(set))
    for (const Tool* tool : family)
      if (tool->name == name) return tool;
  return nullptr;
}

json tool_definitions(ToolSet set) {
  json tools = json::array();
  for (const auto& family : families(set))
    for (const Tool* tool : family) tools.push_back(tool->definition(set == ToolSet::All));
  return tools;
}

}  // namespace kavro
