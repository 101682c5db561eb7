#include "platform/shutdown_signals.hpp"

namespace kavro {

// SIGINT and SIGTERM are all there is.
void add_platform_shutdown_signals(boost::asio::signal_set&) {}

}  // namespace kavro
