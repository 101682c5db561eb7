#pragma once
// JSON-RPC 2.0 message shapes.
#include <optional>
#include <string>

#include "mcp/json.hpp"

namespace kavro::mcp::jsonrpc {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
// MCP's own codes.
inline constexpr int kUnsupportedVersion = -32022;
inline constexpr int kHeaderMismatch = -32020;
inline constexpr int kMissingClientCapability = -32021;
inline constexpr int kResourceNotFound = -32002;
// What a transport answers with when it refuses a request before any message is read.
inline constexpr int kTransportRefusal = -32000;

inline json result_response(const json& id, json result) {
  return {{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// An id that could not be read is left out, never written as null.
inline json error_response(const std::optional<json>& id, int code, std::string message,
                           std::optional<json> data = std::nullopt) {
  json error = {{"code", code}, {"message", std::move(message)}};
  if (data) error["data"] = std::move(*data);
  json response = {{"jsonrpc", "2.0"}};
  if (id) response["id"] = *id;
  response["error"] = std::move(error);
  return response;
}

}  // namespace kavro::mcp::jsonrpc
