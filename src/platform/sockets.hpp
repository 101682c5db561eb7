#pragma once
// Socket questions the networking library does not answer.
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <string>

namespace kavro {

// A connected socket with nothing to read and no end of stream: a kept-alive connection that
// is still good for a request. Never blocks.
bool socket_is_idle(std::intptr_t native_socket);

// A failed socket operation in the words POSIX systems use ("Connection refused", ...), whatever
// the system: answers, and what they are recognised as, stay the same everywhere.
std::string socket_failure_text(const boost::system::error_code& ec);

// How the system's resolver describes a failed name lookup (as gai_strerror words it), for a
// resolver error of the networking library; the library's own text for any other error.
std::string resolver_failure_text(const boost::system::error_code& ec);

}  // namespace kavro
