#pragma once
// The signals that ask the server to stop beside SIGINT and SIGTERM: the platform's own.
#include <boost/asio/signal_set.hpp>

namespace kavro {

void add_platform_shutdown_signals(boost::asio::signal_set& signals);

}  // namespace kavro
