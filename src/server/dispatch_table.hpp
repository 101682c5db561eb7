#pragma once
// Tool name -> handler, in catalogue order; names compare exactly and case-sensitively.
#include <string_view>

#include "server/server.hpp"

namespace kavro {

const KavroSimulatorMCPServer::ToolEntry* find_tool(std::string_view name);

}  // namespace kavro
