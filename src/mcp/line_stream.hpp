#pragma once
// Messages as lines in both directions: what one line session (stdio, tests, fuzzing) reads
// from and writes to. (The inbound HTTP transport is mcp/streamable_http/.)
#include <boost/asio/awaitable.hpp>
#include <string>

#include "mcp/line_framer.hpp"
#include "mcp/wire.hpp"

namespace kavro::mcp {

class LineStream {
 public:
  virtual ~LineStream() = default;
  // The next line, an over-long notice, or the end of input.
  virtual boost::asio::awaitable<InputEvent> read() = 0;
  // Queues one whole message, its line feed included; messages leave in queue order.
  virtual void write(Wire message) = 0;
  // Completes when everything queued has been written (or the output is gone).
  virtual boost::asio::awaitable<void> drain() = 0;
};

}  // namespace kavro::mcp
