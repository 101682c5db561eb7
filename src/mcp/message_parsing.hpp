#pragma once
// Turning the text of one input (a line, an HTTP body) into a message, within limits: what one
// text may make the server build stays a small multiple of its size.
#include <cstddef>
#include <optional>
#include <string_view>

#include "mcp/json.hpp"

namespace kavro::mcp {

// What one text became: a message (or batch), or the error response to send instead.
struct ParsedMessage {
  json message;
  std::optional<json> error;
};
// Refuses a text that nests too deep or holds more values (keys included) than
// json_value_limit allows: one per 16 bytes of text, and never fewer than the minimum.
ParsedMessage parse_message(std::string_view text);
inline constexpr std::size_t kMinJsonValueLimit = 10'000;
std::size_t json_value_limit(std::size_t text_bytes);

}  // namespace kavro::mcp
