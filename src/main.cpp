// kavro-simulator-mcp: an MCP server over stdin/stdout (or Streamable HTTP) that drives the
// Kavro TV Web Simulator.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/this_coro.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "capture/picture_workers.hpp"
#include "mcp/line_endpoint.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp/streamable_http/transport.hpp"
#include "server/simulator_mcp_server.hpp"
#include "version.hpp"
#include "errors/errors.hpp"
#include "logging/logger.hpp"
#include "platform/platform.hpp"
#include "platform/shutdown_signals.hpp"
#include "process/command_runner.hpp"
#include "reports/report_switch.hpp"
#include "workers/file_workers.hpp"

namespace asio = boost::asio;

namespace {

// Printed whole by --help. The defaults named here are plain text, so a default changed in the
// code has to be changed here as well.
const char kHelp[] =
    "Usage: kavro-simulator-mcp [--http [HOST:]PORT] [--tools standard|all] | --help | --version\n"
    "\n"
    "An MCP server that drives the Kavro TV Web Simulator. An MCP client starts it and\n"
    "speaks newline-delimited JSON-RPC on its standard input and output.\n"
    "\n"
    "  --http [HOST:]PORT  serve MCP over Streamable HTTP at http://HOST:PORT/mcp instead, for\n"
    "                      clients elsewhere (WSL, containers, VMs) and several clients at once.\n"
    "                      HOST defaults to 127.0.0.1 (IPv6 in brackets: [::1]:8080); port 0\n"
    "                      picks a free port. The address is printed on standard error.\n"
    "                      Requests must name this server in Host and may come from no web\n"
    "                      page but a local one (Origin). A HOST other than a loopback address\n"
    "                      needs KAVRO_MCP_TOKEN, which every request then sends as\n"
    "                      \"Authorization: Bearer <token>\".\n"
    "  --tools all         add the screen tools (take_screenshot, press_keys, read_screen_text,\n"
    "                      get_simulator_output), recording (start_recording, stop_recording)\n"
    "                      and the live view (show_simulator: the simulator's screen, a remote\n"
    "                      control and the recent tool calls, in hosts that show MCP Apps) to the\n"
    "                      21 standard ones, and list every tool with its annotations (title,\n"
    "                      read-only, destructive, idempotent) so that hosts can approve safe\n"
    "                      tools without asking. Screenshots need the simulator's display\n"
    "                      (DISPLAY on Linux); reading the screen's text needs Tesseract on Linux\n"
    "                      (libtesseract5, tesseract-ocr-eng). The default is --tools standard.\n"
    "\n"
    "Environment:\n"
    "  KAVRO_SIMULATOR_URL      base URL of the simulator's REST API (default http://localhost:38888)\n"
    "  KAVRO_SIMULATOR_TIMEOUT  overall time limit of one API request, ms (default 5000)\n"
    "  KAVRO_SDK_ROOT           SDK installation that holds the simulator executable\n"
    "  KAVRO_STATS_URL          https:// base URL that usage reports go to\n"
    "  KAVRO_STATS=off          no usage reports (also 0, false, no; or DO_NOT_TRACK=1)\n"
    "  KAVRO_MCP_TOKEN          bearer token that --http requires of every request (needed off loopback)\n"
    "  KAVRO_MCP_TOOLS=all      the same as --tools all (also true; false: standard; the option wins)\n"
    "  LOG_LEVEL                DEBUG, INFO, WARNING, ERROR or CRITICAL (default INFO)\n"
    "\n"
    "Logs go to standard error and to logs/kavro-simulator-mcp.log under the working directory.\n";

// Length below which listen_http logs a warning: a token of 15 characters draws it, one of 16 does
// not. The token is used either way.
constexpr std::size_t kShortestSafeToken = 16;

// A recording under way is finished first, so that its file has its index and length.
void setup_signal_handlers(asio::signal_set& signals, kavro::KavroSimulatorMCPServer& server) {
  // Asio runs this handler on the loop as ordinary code, not inside the operating system's signal
  // handler, where logging and file work would not be allowed. The wait covers one signal and is
  // not renewed.
  signals.async_wait([&server](const boost::system::error_code& ec, int signum) {
    // An error means that the wait was cancelled, not that a signal arrived.
    if (ec) return;
    kavro::get_logger("SignalHandler")
        .info("Received signal " + std::to_string(signum) + ", shutting down gracefully...");
    server.recorder.end_now("signal " + std::to_string(signum));
    kavro::end_running_commands();
    // Runs no destructors and no atexit functions, so whatever must be finished has to be done
    // above this line. A shutdown by signal counts as success.
    std::_Exit(0);
  });
}

// The HTTP listener, when --http asked for one; on failure the exit status to end with.
std::unique_ptr<kavro::mcp::HttpServer> listen_http(asio::io_context& io, kavro::mcp::Server& server,
                                                   kavro::mcp::HttpOptions options, int& status) {
  kavro::Logger& log = kavro::get_logger("HttpTransport");
  // A variable that is set but empty counts as unset. Whether the address can do without a token
  // is left to the HttpServer constructor, which reports a missing one as HttpTokenRequired.
  if (const char* token = std::getenv("KAVRO_MCP_TOKEN"); token && *token) {
    options.bearer_token = token;
    // Accepted, since refusing would break a set-up that works, but easy to guess.
    if (std::strlen(token) < kShortestSafeToken)
      log.warning("KAVRO_MCP_TOKEN is shorter than " + std::to_string(kShortestSafeToken) +
                  " characters: a longer random token is much harder to guess");
  }
  // The sink keeps a reference to the logger, which the registry owns and does not remove while
  // the process serves. The level is looked at once, here: turning DEBUG on later would not add
  // the debug sink.
  options.info = [&log](const std::string& message, const kavro::json& fields) { log.info(message, fields); };
  // Without DEBUG no sink, so that requests build no log fields at all.
  if (log.enabled(kavro::Level::Debug))
    options.debug = [&log](const std::string& message, const kavro::json& fields) { log.debug(message, fields); };
  try {
    auto http = std::make_unique<kavro::mcp::HttpServer>(io.get_executor(), server, std::move(options));
    // Printed directly rather than logged, so that the address shows whatever LOG_LEVEL is.
    std::fprintf(stderr, "kavro-simulator-mcp: serving MCP over Streamable HTTP at %s\n", http->url().c_str());
    std::fflush(stderr);
    return http;
  } catch (const kavro::mcp::HttpTokenRequired& e) {
    std::fprintf(stderr, "kavro-simulator-mcp: --http: %s: set KAVRO_MCP_TOKEN\n", e.what());
    // Status 2 stands for a setting the user has to change, as for a bad option in main; other
    // failures to listen give 1.
    status = 2;
  } catch (const kavro::mcp::HttpSetupError& e) {
    std::fprintf(stderr, "kavro-simulator-mcp: --http: %s\n", e.what());
    status = 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kavro-simulator-mcp: --http: cannot listen: %s\n", e.what());
    status = 1;
  }
  // Null tells serve() to end with the status set above.
  return nullptr;
}

// Standard input and output: one session over lines, for as long as the client keeps its end open.
asio::awaitable<void> serve_stdio(kavro::KavroSimulatorMCPServer& server) {
  // Transport and endpoint live in the coroutine's frame and so last until run() has finished; the
  // endpoint, declared second, goes before the transport it refers to.
  kavro::mcp::StdioTransport transport(co_await asio::this_coro::executor);
  kavro::mcp::LineEndpoint endpoint(server.server, transport);
  co_await server.run(endpoint);
}

// Builds everything a session needs, runs the loop until the session ends or fails, and returns
// the exit status. The order of the locals matters, because they are destroyed in reverse.
int serve(const std::optional<kavro::mcp::HttpOptions>& http_options, kavro::ToolSet tools) {
  // The hint tells Asio that a single thread will run the loop; other threads may still post work
  // to it.
  asio::io_context io(1);
  kavro::Logger& log = kavro::get_logger("Main");
  log.info("Starting Kavro Simulator MCP Server...");

  // Pictures are made, and files a client names are touched, beside the loop; the workers go after
  // the server and before the loop, and their end cuts the way back to it.
  kavro::PictureWorkers workers;
  kavro::FileWorkers files;
  std::unique_ptr<kavro::KavroSimulatorMCPServer> server;
  try {
    server = std::make_unique<kavro::KavroSimulatorMCPServer>(io.get_executor(), workers, files, tools);
  } catch (...) {
    // Logged here with its cause and turned into a status, so main's handlers do not see it.
    log.error("Failed to start server", std::current_exception());
    return 1;
  }
  int status = 0;
  // Declared after the server it serves, so it is destroyed first.
  std::unique_ptr<kavro::mcp::HttpServer> http;
  if (http_options) {
    // listen_http takes the options by value and adds the token and log sinks to its own copy.
    http = listen_http(io, server->server, *http_options, status);
    if (!http) return status;
  }

  // Also declared after the server: its destruction cancels the wait, whose handler holds a
  // reference to the server, while that server still exists.
  asio::signal_set signals(io, SIGINT, SIGTERM);
  kavro::add_platform_shutdown_signals(signals);
  setup_signal_handlers(signals, *server);

  // Nothing of the session runs before io.run(). The completion handler may refer to locals of
  // this function because io.run() blocks here until it is done.
  asio::co_spawn(io, http ? server->run(*http) : serve_stdio(*server), [&](std::exception_ptr failure) {
    if (failure) {
      log.error("Failed to start server", failure);
      status = 1;
    }
    // The signal wait is still pending and would otherwise keep io.run() from returning after the
    // session has ended.
    io.stop();
  });
  io.run();
  // Serves the session that ended by itself; the signal path makes the same call and leaves the
  // process without coming here.
  kavro::end_running_commands();
  return status;
}

}  // namespace

// Reads the options from left to right, and the first that ends the program decides: "--version
// --bogus" prints the version and returns 0, "--bogus --version" returns 2. After the options come
// the environment's tool setting, the notes on doubtful settings and then serve(), whose status is
// passed on.
int main(int argc, char** argv) {
  kavro::prepare_process();
  std::optional<kavro::mcp::HttpOptions> http_options;
  // Stays empty until something chooses a set, which is how the environment is told apart from an
  // explicit "--tools standard".
  std::optional<kavro::ToolSet> tools;
  for (int i = 1; i < argc; ++i) {
    const bool tools_flag = std::strcmp(argv[i], "--tools") == 0;
    if (tools_flag || std::strncmp(argv[i], "--tools=", 8) == 0) {
      // The word is the next argument, with i moved past it, or what follows the 8 characters of
      // "--tools=". A final "--tools" has no word and is refused like an unknown one.
      const char* word = tools_flag ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 8;
      tools = word ? kavro::parse_tool_set(word) : std::nullopt;
      if (!tools) {
        std::fprintf(stderr, "kavro-simulator-mcp: --tools takes standard or all\n");
        return 2;
      }
      continue;
    }
    const bool http_flag = std::strcmp(argv[i], "--http") == 0;
    if (http_flag || std::strncmp(argv[i], "--http=", 7) == 0) {
      // Same two forms as --tools, with 7 characters to skip for "--http=".
      const char* address = http_flag ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 7;
      kavro::mcp::HttpOptions options;
      if (!address || !kavro::mcp::parse_listen_address(address, options)) {
        std::fprintf(stderr, "kavro-simulator-mcp: --http needs [HOST:]PORT, for example 8080 or 0.0.0.0:8080\n");
        return 2;
      }
      // Each --http starts from fresh options, so a repeated one replaces the earlier address
      // entirely.
      http_options = std::move(options);
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s %s\n", kavro::kServerName, kavro::kVersion);
      return 0;
    }
    std::fprintf(stderr, "kavro-simulator-mcp: unknown option '%s' (try --help)\n", argv[i]);
    return 2;
  }
  if (!tools)
    if (const char* word = std::getenv("KAVRO_MCP_TOOLS"); word && *word) {
      // Reached only without --tools, so a bad value in the environment does no harm when the
      // option is given.
      tools = kavro::parse_tool_set_setting(word);
      if (!tools) {
        std::fprintf(stderr, "kavro-simulator-mcp: KAVRO_MCP_TOOLS takes standard or all (or true or false)\n");
        return 2;
      }
    }
  // Settings that hold what nobody can tell the meaning of: said once, and what is done instead.
  for (const auto& doubt : {kavro::LoggerManager::instance().level_not_understood(),
                            kavro::usage_report_switch_not_understood()})
    if (doubt) std::fprintf(stderr, "kavro-simulator-mcp: %s\n", doubt->c_str());
  try {
    // With neither option nor environment setting, the standard set is used.
    return serve(http_options, tools.value_or(kavro::ToolSet::Standard));
  } catch (const std::exception& e) {
    std::printf("Fatal error: %s\n", e.what());
  } catch (...) {
    std::printf("Fatal error: unknown failure\n");
  }
  // Reached only after one of the handlers above has caught a failure.
  return 1;
}
