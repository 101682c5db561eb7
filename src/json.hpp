#pragma once
// One JSON type for the whole server: keeps member order and the integer/real distinction.
#include <nlohmann/json.hpp>

#include "mcp/json.hpp"

namespace kavro {
using json = nlohmann::ordered_json;

// The nesting bound of the protocol layer holds for simulator answers too.
using mcp::compact_json;
using mcp::json_nesting_within;
using mcp::kMaxJsonNesting;
}  // namespace kavro
