// kavro-simulator-stub: serves the simulator's REST API with in-memory state, for trying the
// server, testing agents and running the tests without the real simulator.
#include <boost/url/parse.hpp>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <condition_variable>

#include "stub_simulator.hpp"
#include "stub_window.hpp"

namespace {
// Guards closing. The close handler sets the flag while holding it, so the notification cannot
// slip in between main's check of the flag and its sleep.
std::mutex mutex;
std::condition_variable done;
bool closing = false;

void usage() {
  std::cout << "Usage: kavro-simulator-stub [--host HOST] [--port PORT] [--window]\n"
               "Listens on the host and port of KAVRO_SIMULATOR_URL when it is set, else on\n"
               "127.0.0.1:38888. --port 0 picks a free port. POST /system/close ends the stub.\n"
               "--window shows the simulated screen in a window (X on Linux, on DISPLAY), as it\n"
               "does unasked when the stub runs as the SDK's simulator executable.\n";
}
}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1";
  long port = 38888;
  if (const char* url = std::getenv("KAVRO_SIMULATOR_URL")) {
    // A URL that does not parse leaves the defaults standing. One without a port means 80, as
    // usual for http, not 38888.
    if (auto u = boost::urls::parse_uri(url); u && u->has_authority()) {
      std::string h = u->encoded_host_address().decode();
      // An IPv6 host loses its brackets: "[::1]" becomes "::1".
      if (!h.empty() && h.front() == '[') h = h.substr(1, h.size() - 2);
      if (!h.empty()) host = h;
      port = u->has_port() ? std::atol(std::string(u->port()).c_str()) : 80;
    }
  }
  // Started as the SDK's simulator (by start_simulator), the stub shows its window as the product would.
  const std::string program = argv[0];
  // Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
  // kept.
  const std::string name = program.substr(program.find_last_of("/\\") + 1);
  bool window = name.rfind("simulator", 0) == 0;
  // Read after the environment, so the options win over KAVRO_SIMULATOR_URL. An option missing its
  // value ends in the usage text with status 2.
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--window")) window = true;
    else if (!std::strcmp(argv[i], "--port") && i + 1 < argc) port = std::atol(argv[++i]);
    else if (!std::strcmp(argv[i], "--host") && i + 1 < argc) host = argv[++i];
    else {
      usage();
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  try {
    kavro::stub::StubSimulator stub(host, static_cast<unsigned short>(port));
    stub.log_requests(true);
    // Only sets the flag and wakes main; the stub is destroyed when main leaves the try block.
    stub.on_close([] {
      std::lock_guard lock(mutex);
      closing = true;
      done.notify_all();
    });
    std::cout << "Kavro simulator stub listening on " << stub.url() << std::endl;
    if (std::string why_not; window && !kavro::stub::open_window(stub.shared_state(), why_not))
      std::cerr << "[stub] no window: " << why_not << std::endl;
    // _Exit may be called from a signal handler; it ends the process at once, running no
    // destructors.
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    std::signal(SIGINT, [](int) { std::_Exit(0); });
    std::unique_lock lock(mutex);
    // The condition covers false wake-ups and a close request that arrived before the wait began.
    done.wait(lock, [] { return closing; });
    std::cerr << "[stub] closing on request" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "kavro-simulator-stub: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
