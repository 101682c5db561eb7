/*
 * Probes a socket for idleness and turns socket and resolver errors into the system's own wording.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>

#include <cerrno>

#include "platform/sockets.hpp"

namespace kavro {

bool socket_is_idle(std::intptr_t native_socket) {
  char byte;
  // Peeking leaves a waiting byte for the real reader. A result of 0 means end of stream, so only
  // "would block" counts as idle.
  const auto n = ::recv(static_cast<int>(native_socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string socket_failure_text(const boost::system::error_code& ec) { return ec.message(); }

std::string resolver_failure_text(const boost::system::error_code& ec) {
  namespace error = boost::asio::error;
  int code = 0;
  if (ec == error::host_not_found) code = EAI_NONAME;
  else if (ec == error::host_not_found_try_again) code = EAI_AGAIN;
  else if (ec == error::no_recovery) code = EAI_FAIL;
#ifdef EAI_NODATA
  else if (ec == error::no_data) code = EAI_NODATA;
#endif
  else if (ec.category() == error::get_addrinfo_category()) code = ec.value();
  // Zero means no resolver code matched.
  return code != 0 ? ::gai_strerror(code) : ec.message();
}

}  // namespace kavro
