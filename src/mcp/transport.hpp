#pragma once
// The two message streams the server is served on.
#include <boost/asio/awaitable.hpp>
#include <string>

#include "mcp/line_framer.hpp"

namespace kavro::mcp {

class Transport {
 public:
  virtual ~Transport() = default;
  // The next line, an over-long notice, or the end of input.
  virtual boost::asio::awaitable<InputEvent> read() = 0;
  // Queues one whole message (without its line feed); messages leave in queue order.
  virtual void write(std::string message) = 0;
  // Completes when everything queued has been written (or the output is gone).
  virtual boost::asio::awaitable<void> drain() = 0;
};

}  // namespace kavro::mcp
