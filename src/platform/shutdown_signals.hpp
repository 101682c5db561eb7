#pragma once
// The signals that ask the server to stop: SIGINT and SIGTERM everywhere, and the platform's own.
#include <boost/asio/signal_set.hpp>

namespace kavro {

void add_shutdown_signals(boost::asio::signal_set& signals);

}  // namespace kavro
