#pragma once
// Where clients reach a Server: every endpoint serves its clients' sessions until its input ends
// or it is stopped. Over stdio one session reads lines (mcp/line_endpoint.hpp); over Streamable
// HTTP each client has its own (mcp/streamable_http/transport.hpp).
#include <boost/asio/awaitable.hpp>

namespace kavro::mcp {

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual boost::asio::awaitable<void> serve() = 0;
};

}  // namespace kavro::mcp
