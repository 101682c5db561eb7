/*
 * Appends the operation and tool held in the process-wide slot to the formatted error text, unless
 * both are absent or empty.
 */
#include "errors/error_context.hpp"

#include "errors/errors.hpp"

namespace kavro {

ErrorContextManager error_context;

std::string format_error_with_context(std::exception_ptr error) {
  std::string text = format_error_for_response(error);
  const auto& ctx = error_context.get_context();
  if (!ctx) return text;
  std::string parts;
  if (!ctx->operation.empty()) parts = "Operation: " + ctx->operation;
  // Operation "launch" with tool "t" gives " (Context: Operation: launch | Tool: t)".
  if (ctx->tool_name && !ctx->tool_name->empty())
    parts += (parts.empty() ? "" : " | ") + std::string("Tool: ") + *ctx->tool_name;
  if (parts.empty()) return text;
  return text + " (Context: " + parts + ")";
}

}  // namespace kavro
