// kavro-simulator-mcp: an MCP server over stdin/stdout that drives the Kavro TV Web Simulator.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "server/simulator_mcp_server.hpp"
#include "version.hpp"
#include "errors/errors.hpp"
#include "logging/logger.hpp"
#include "platform/platform.hpp"
#include "platform/shutdown_signals.hpp"

namespace asio = boost::asio;

namespace {

const char kHelp[] =
    "Usage: kavro-simulator-mcp [--help | --version]\n"
    "\n"
    "An MCP server that drives the Kavro TV Web Simulator. An MCP client starts it and\n"
    "speaks newline-delimited JSON-RPC on its standard input and output.\n"
    "\n"
    "Environment:\n"
    "  KAVRO_SIMULATOR_URL      base URL of the simulator's REST API (default http://localhost:38888)\n"
    "  KAVRO_SIMULATOR_TIMEOUT  overall time limit of one API request, ms (default 5000)\n"
    "  KAVRO_SDK_ROOT           SDK installation that holds the simulator executable\n"
    "  KAVRO_STATS_URL          https:// base URL that usage reports go to\n"
    "  LOG_LEVEL                DEBUG, INFO, WARNING, ERROR or CRITICAL (default INFO)\n"
    "\n"
    "Logs go to standard error and to logs/kavro-simulator-mcp.log under the working directory.\n";

void setup_signal_handlers(asio::signal_set& signals) {
  signals.async_wait([](const boost::system::error_code& ec, int signum) {
    if (ec) return;
    kavro::get_logger("SignalHandler")
        .info("Received signal " + std::to_string(signum) + ", shutting down gracefully...");
    std::_Exit(0);
  });
}

int serve() {
  asio::io_context io(1);
  kavro::Logger& log = kavro::get_logger("Main");
  log.info("Starting Kavro Simulator MCP Server...");

  std::unique_ptr<kavro::KavroSimulatorMCPServer> server;
  try {
    server = std::make_unique<kavro::KavroSimulatorMCPServer>(io.get_executor());
  } catch (...) {
    log.error("Failed to start server", std::current_exception());
    return 1;
  }

  asio::signal_set signals(io, SIGINT, SIGTERM);
  kavro::add_platform_shutdown_signals(signals);
  setup_signal_handlers(signals);

  int status = 0;
  asio::co_spawn(io, server->run(), [&](std::exception_ptr failure) {
    if (failure) {
      log.error("Failed to start server", failure);
      status = 1;
    }
    io.stop();
  });
  io.run();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  kavro::prepare_process();
  for (int i = 1; i < argc; ++i) {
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
  try {
    return serve();
  } catch (const std::exception& e) {
    std::printf("Fatal error: %s\n", e.what());
  } catch (...) {
    std::printf("Fatal error: unknown failure\n");
  }
  return 1;
}
