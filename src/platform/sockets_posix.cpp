#include <sys/socket.h>

#include <cerrno>

#include "platform/sockets.hpp"

namespace kavro {

bool socket_is_idle(std::intptr_t native_socket) {
  char byte;
  const auto n = ::recv(static_cast<int>(native_socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace kavro
