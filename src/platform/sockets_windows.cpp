#include <winsock2.h>

#include <boost/asio/error.hpp>

#include "platform/sockets.hpp"

namespace kavro {

// A peek in non-blocking mode: "would block" is an idle connection; data, the end of the
// stream or an error are not. (The networking library leaves its sockets in blocking mode on
// Windows and uses completion ports; the mode is restored at once.)
bool socket_is_idle(std::intptr_t native_socket) {
  const auto s = static_cast<SOCKET>(native_socket);
  u_long on = 1, off = 0;
  if (::ioctlsocket(s, FIONBIO, &on) != 0) return false;
  char byte;
  const int n = ::recv(s, &byte, 1, MSG_PEEK);
  const bool would_block = n == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK;
  ::ioctlsocket(s, FIONBIO, &off);
  return would_block;
}

// Windows words name-lookup failures its own way; the server's texts keep the resolver's
// usual words on every system.
std::string resolver_failure_text(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  if (ec == error::host_not_found) return "Name or service not known";
  if (ec == error::host_not_found_try_again) return "Temporary failure in name resolution";
  if (ec == error::no_recovery) return "Non-recoverable failure in name resolution";
  if (ec == error::no_data) return "No address associated with hostname";
  return socket_failure_text(ec);
}

// The socket failures a request meets, in the words POSIX systems use, so that answers and
// their classification (connection refused, timed out, ...) do not depend on the system.
std::string socket_failure_text(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  if (ec == error::connection_refused) return "Connection refused";
  if (ec == error::connection_reset) return "Connection reset by peer";
  if (ec == error::connection_aborted) return "Software caused connection abort";
  if (ec == error::timed_out) return "Connection timed out";
  if (ec == error::host_unreachable) return "No route to host";
  if (ec == error::network_unreachable) return "Network is unreachable";
  if (ec == error::network_down) return "Network is down";
  if (ec == error::address_in_use) return "Address already in use";
  if (ec == error::broken_pipe) return "Broken pipe";
  if (ec == error::not_connected) return "Transport endpoint is not connected";
  return ec.message();
}

}  // namespace kavro
