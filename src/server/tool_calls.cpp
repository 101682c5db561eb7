// The shapes of call that most handlers share: a failure logged and passed on, an API operation
// whose answer is not looked at, and one whose answer must confirm success.
#include <boost/asio/this_coro.hpp>

#include "errors/cancellation.hpp"
#include "errors/errors.hpp"
#include "server/tool_arguments.hpp"
#include "server/simulator_mcp_server.hpp"
#include "text/value_text.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// The failure text an install, uninstall or launch answer gives for itself.
std::string refusal_text(const json& answer, const char* fallback) {
  if (is_set(answer, "error")) return value_to_text(answer["error"]);
  if (is_set(answer, "message")) return value_to_text(answer["message"]);
  return fallback;
}

}  // namespace

asio::awaitable<ToolResult> KavroSimulatorMCPServer::_fail(const char* message, const std::exception_ptr& failure,
                                                           const json& fields, const SourceLocation& where) {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (!is_cancelled(state, failure)) logger.error(message, failure, fields, where);
  std::rethrow_exception(failure);
}

asio::awaitable<ToolResult> KavroSimulatorMCPServer::_call_ignoring_answer(const Operation& operation,
                                                                           const std::string& done,
                                                                           const char* failure_message,
                                                                           const json& fields,
                                                                           const SourceLocation& where) {
  std::exception_ptr failure;
  try {
    {
      auto scope = api_client.scoped();
      co_await operation();
    }
    co_return text_result(done);
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await _fail(failure_message, failure, fields, where);
}

asio::awaitable<json> KavroSimulatorMCPServer::_call_confirmed(const Operation& operation, const char* refused) {
  json answer;
  {
    auto scope = api_client.scoped();
    answer = co_await operation();
  }
  if (!is_set(answer, "success")) throw ValidationError(refusal_text(answer, refused));
  co_return answer;
}

}  // namespace kavro
