#include <csignal>

#include "platform/shutdown_signals.hpp"

namespace kavro {

void add_shutdown_signals(boost::asio::signal_set& signals) {
  signals.add(SIGINT);
  signals.add(SIGTERM);
}

}  // namespace kavro
