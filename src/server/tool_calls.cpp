// The dispatcher of tool calls, the one place where a tool's failure becomes its log lines and
// its error text; and the check that an install, uninstall or launch was confirmed.
#include <boost/asio/this_coro.hpp>

#include "errors/cancellation.hpp"
#include "errors/errors.hpp"
#include "reports/statistics.hpp"
#include "server/recording_tools.hpp"
#include "server/simulator_mcp_server.hpp"
#include "server/tool_declaration.hpp"
#include "server/tool_table.hpp"
#include "text/value_text.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// An answer member counts as set when present and not null, false, 0 or empty.
bool is_set(const json& answer, const char* name) {
  if (!answer.is_object()) return false;
  auto it = answer.find(name);
  if (it == answer.end()) return false;
  const json& v = *it;
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

// The failure text an install, uninstall or launch answer gives for itself.
std::string refusal_text(const json& answer, const char* fallback) {
  if (is_set(answer, "error")) return value_to_text(answer["error"]);
  if (is_set(answer, "message")) return value_to_text(answer["message"]);
  return fallback;
}

}  // namespace

const json& confirmed(const json& answer, const char* refused) {
  if (!is_set(answer, "success")) throw ValidationError(refusal_text(answer, refused));
  return answer;
}

// One usage report per call that the tool answered, in the background; nobody waits for it. The
// live view's polling is no use of a tool.
void KavroSimulatorMCPServer::_report_usage(const Tool& tool, const std::string& name, const json& arguments) {
  if (reports_off_by || tool.view.polls) return;
  try {
    reports.spawn([](std::string tool_name, json args) -> asio::awaitable<void> {
      co_await send_tool_statistics(tool_name, args);
    }(name, arguments));
  } catch (const std::exception& e) {
    logger.warning("Failed to send statistics for tool: " + name, {{"error", e.what()}});
  }
}

asio::awaitable<ToolResult> KavroSimulatorMCPServer::_call_and_list(std::string name, json arguments,
                                                                    Progress progress, bool shows_views) {
  ToolResult result = co_await _handle_tool_call(name, arguments, std::move(progress), shows_views);
  // What the live view lists: every answered call of a tool this client has, but the view's own
  // polling (a name the client made up is no call of a tool, and may be of any size).
  const Tool* tool = find_tool(name, tools, shows_views);
  if (tool && !tool->view.polls) {
    activity.record(name, arguments, result);
    recorder.caption(call_caption(name, arguments), result.is_error);  // while a recording runs
  }
  co_return result;
}

asio::awaitable<ToolResult> KavroSimulatorMCPServer::_handle_tool_call(std::string name, json arguments,
                                                                       Progress progress, bool shows_views) {
  ToolContext context{api_client, process_manager, frames, activity, recorder, reader, history, files, logger, progress};
  const Tool* tool = nullptr;
  std::optional<json> logged;  // set once the arguments were taken and the handler runs
  std::exception_ptr failure;
  try {
    if (logger.enabled(Level::Debug)) logger.debug("Tool call: " + name, {{"arguments", arguments}});
    tool = find_tool(name, tools, shows_views);
    if (!tool) throw ValidationError("Unknown tool: " + name);
    ToolResult result = co_await tool->call(arguments, context, logged);
    _report_usage(*tool, name, arguments);
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  // Cancellation of the call is no failure of the tool: let it through untouched.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  if (logged) {
    if (tool->failure.logged) logger.error(tool->failure.logged, failure, *logged, tool->origin());
    if (tool->failure.own_text) {
      ToolResult answer = error_result(tool->failure.own_text(failure, context));
      if (tool->failure.own_text_answers) _report_usage(*tool, name, arguments);
      co_return answer;
    }
  }
  logger.error("Tool call failed: " + name, failure, {{"arguments", arguments}});
  co_return error_result(format_error_for_response(failure));
}

}  // namespace kavro
