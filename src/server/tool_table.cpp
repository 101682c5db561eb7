#include "server/tool_table.hpp"

#include <array>

#include "server/tool_declaration.hpp"

namespace kavro {

namespace {

const std::array<std::span<const Tool* const>, 3>& families() {
  static const std::array<std::span<const Tool* const>, 3> all = {remote_app_tools(), display_window_tools(),
                                                                  simulator_tools()};
  return all;
}

}  // namespace

const Tool* find_tool(std::string_view name) {
  for (const auto& family : families())
    for (const Tool* tool : family)
      if (tool->name == name) return tool;
  return nullptr;
}

json tool_definitions() {
  json tools = json::array();
  for (const auto& family : families())
    for (const Tool* tool : family) tools.push_back(tool->definition());
  return tools;
}

}  // namespace kavro
