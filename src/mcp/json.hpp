#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace kavro::mcp {

using json = nlohmann::ordered_json;

// Compact JSON, never throwing: invalid UTF-8 in strings becomes U+FFFD.
inline std::string to_line(const json& message) {
  return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace kavro::mcp
