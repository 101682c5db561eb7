#include <csignal>

#include "platform/shutdown_signals.hpp"

namespace kavro {

// Ctrl+Break arrives as SIGBREAK; closing the console becomes SIGTERM (see prepare_process).
void add_platform_shutdown_signals(boost::asio::signal_set& signals) { signals.add(SIGBREAK); }

}  // namespace kavro
