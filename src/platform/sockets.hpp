#pragma once
// Socket questions the networking library does not answer.
#include <cstdint>

namespace kavro {

// A connected socket with nothing to read and no end of stream: a kept-alive connection that
// is still good for a request. Never blocks.
bool socket_is_idle(std::intptr_t native_socket);

}  // namespace kavro
