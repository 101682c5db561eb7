#pragma once
// What a tool handler answers with, and how it reports progress.
#include <functional>
#include <string>

#include "json.hpp"
#include "mcp/mcp_server.hpp"

namespace kavro {

// The ordered list of content items a tool answers with (always exactly one text item), and
// whether the text reports a failure.
using ToolResult = mcp::ToolCallResult;
ToolResult text_result(std::string text);
// A text that reports a failure: the client sees isError.
ToolResult error_result(std::string text);

// The log fields of a failure that has no arguments to name.
inline const json kNoFields = json::object();

// Lets a handler tell a client that asked for it how far a long call has come.
using Progress = std::function<void(double progress, double total)>;

}  // namespace kavro
