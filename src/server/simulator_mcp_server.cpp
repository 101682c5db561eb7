#include "server/simulator_mcp_server.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdlib>

#include "mcp/endpoint.hpp"
#include "reports/report_switch.hpp"
#include "reports/statistics.hpp"
#include "server/live_view.hpp"
#include "server/server_icon.hpp"
#include "server/tool_table.hpp"
#include "text/base64.hpp"
#include "version.hpp"

namespace kavro {

namespace asio = boost::asio;

ToolResult text_result(std::string text) {
  return ToolResult(json::array({{{"type", "text"}, {"text", std::move(text)}}}));
}

namespace {

// How long the server waits, as it ends, for the work in the background it cancelled (a capture
// that a display does not answer gives up after kCaptureAnswerBound).
constexpr auto kBackgroundBound = std::chrono::milliseconds(2500);

// Who the server is, as hosts show it: its title and its icon.
mcp::Implementation server_identity() {
  const auto png = server_icon_png();
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  return {kServerName, kVersion, "Kavro TV Simulator",
          json::array({{{"src", "data:image/png;base64," + base64(bytes)}, {"mimeType", "image/png"}, {"sizes", {"256x256"}}}})};
}

}  // namespace

ToolResult error_result(std::string text) {
  ToolResult result = text_result(std::move(text));
  result.is_error = true;
  return result;
}

KavroSimulatorMCPServer::KavroSimulatorMCPServer(asio::any_io_executor executor, PictureWorkers& workers,
                                                 FileWorkers& file_workers, ToolSet tool_set)
    : logger(get_logger("KavroSimulatorMCPServer")),
      api_client(),
      process_manager(executor),
      background(executor),
      window_capture(workers, in_background()),
      frames(executor, workers, [this](long long pid) { return window_capture.capture(pid); }, in_background()),
      recorder(executor, frames, [this] { return process_manager.simulator_to_show(); }, in_background()),
      files(file_workers),
      recordings(recorder, file_workers),
      reader([this](std::size_t bytes, std::chrono::milliseconds took) {
        logger.info("Text engine loaded", {{"memory_mb", static_cast<double>(bytes / 100000) / 10}, {"ms", took.count()}});
      }),
      server(executor, server_identity()),
      reports(executor),
      tools(tool_set),
      reports_off_by(usage_reports_turned_off_by()) {
  logger.info("Kavro Simulator MCP Server initialized");
  _setup_handlers();
}

KavroSimulatorMCPServer::~KavroSimulatorMCPServer() = default;

json KavroSimulatorMCPServer::_get_tool_definitions() { return tool_definitions(); }

void KavroSimulatorMCPServer::_setup_handlers() {
  server.on_log([this](const std::string& message, const json& fields) { logger.debug(message, fields); });
  server.on_list_tools([this](const json& client_capabilities) {
    logger.debug("Providing tool list");
    return tool_definitions(tools, shows_views(client_capabilities));
  });
  server.on_call_tool([this](const std::string& name, const json& arguments, mcp::CallContext& context) {
    Progress progress;
    if (context.wants_progress())
      progress = [&context](double done, double total) { context.report_progress(done, total); };
    const bool views = shows_views(context.client_capabilities());
    // A tool only views call needs a client that shows them: a request of the handshake-free
    // revision says so in its own words (the handshake revisions answer it as an unknown tool).
    if (context.handshake_free() && !views && !find_tool(name, tools) && find_tool(name, tools, true))
      throw mcp::MissingClientCapability(json{{"extensions", {{kAppsExtension, {{"mimeTypes", {kAppMimeType}}}}}}});
    return _call_and_list(name, arguments, std::move(progress), views);
  });
  if (tools == ToolSet::All) {
    // The live view: a resource for hosts that show MCP Apps (server/live_view.hpp).
    server.declare_extension(kAppsExtension, {{"mimeTypes", json::array({kAppMimeType})}});
    // And the recordings this server finished (server/recording_tools.hpp).
    server.on_list_resources([this]() -> asio::awaitable<json> {
      json records = live_view_resources();
      for (json& record : co_await recordings.list()) records.push_back(std::move(record));
      co_return records;
    });
    server.on_read_resource([this](const std::string& uri) -> asio::awaitable<std::optional<mcp::Outgoing>> {
      if (std::optional<json> contents = read_live_view(uri)) co_return mcp::Outgoing(std::move(*contents));
      co_return co_await recordings.read(uri);
    });
  }
}

StartBackground KavroSimulatorMCPServer::in_background() {
  return [this](asio::awaitable<void> work) -> CancelWork {
    return [task = background.spawn(std::move(work))] { task.cancel(); };
  };
}

asio::awaitable<void> KavroSimulatorMCPServer::end_background() {
  // A recording under way gets its file's end first; the rest is cancelled and waited for.
  recorder.end_now("the server ended");
  background.cancel_all();
  const bool ended = co_await background.wait_all(kBackgroundBound);
  if (!ended) logger.warning("Work in the background did not end in time; the server ends without it");
}

asio::awaitable<void> KavroSimulatorMCPServer::run(mcp::Endpoint& endpoint) {
  logger.info("Starting Kavro Simulator MCP Server...");
  // Usage reports share kept-alive connections to the collector while the server serves; they
  // close before the event loop goes away.
  std::optional<StatisticsClient::Scope> report_connections;
  if (reports_off_by) {
    get_logger("StatisticsClient").info("Usage reports are off (" + *reports_off_by + ")");
  } else {
    if (const char* asked = std::getenv("KAVRO_STATS_URL"); asked && *asked && default_stats_url() != asked)
      get_logger("StatisticsClient")
          .warning(std::string("KAVRO_STATS_URL is not an https:// address and is not used: usage reports go to ") +
                   default_stats_url());
    try {
      report_connections.emplace(get_statistics_client());
    } catch (const std::exception& e) {
      logger.warning(std::string("Usage reports without kept-alive connections: ") + e.what());
    }
  }
  try {
    logger.info("Kavro Simulator MCP Server started successfully");
    logger.info("Simulator API URL: " + api_client.get_base_url());
    logger.info("Connection to simulator will be checked on first API call");
    co_await endpoint.serve();
    co_await end_background();
    // Reports still in flight are cancelled; each notes its cancellation and ends at once.
    reports.cancel_all();
    co_await reports.wait_all();
  } catch (...) {
    auto failure = std::current_exception();
    logger.error("Failed to start MCP Server", failure);
    std::rethrow_exception(failure);
  }
}

}  // namespace kavro
