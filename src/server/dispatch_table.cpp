#include "server/dispatch_table.hpp"

#include <array>

namespace kavro {

namespace {

using S = KavroSimulatorMCPServer;

// Tools whose handler is not here yet are unknown to the dispatcher.
constexpr std::array<S::ToolEntry, 0> kTools = {{}};

}  // namespace

const S::ToolEntry* find_tool(std::string_view name) {
  for (const auto& entry : kTools)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace kavro
