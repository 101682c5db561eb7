#include "server/tool_table.hpp"

#include <array>

namespace kavro {

namespace {

const std::array<std::span<const ToolEntry>, 3>& families() {
  static const std::array<std::span<const ToolEntry>, 3> all = {remote_app_tools(), display_window_tools(),
                                                                simulator_tools()};
  return all;
}

}  // namespace

const ToolEntry* find_tool(std::string_view name) {
  for (const auto& family : families())
    for (const auto& entry : family)
      if (entry.name == name) return &entry;
  return nullptr;
}

json tool_definitions() {
  json tools = json::array();
  for (const auto& family : families())
    for (const auto& entry : family) {
      json required = json::array();
      for (const char* name : entry.required) required.push_back(name);
      tools.push_back({{"name", entry.name},
                       {"description", entry.description},
                       {"inputSchema",
                        {{"type", "object"},
                         {"properties", entry.properties ? entry.properties() : json::object()},
                         {"required", std::move(required)}}}});
    }
  return tools;
}

}  // namespace kavro
