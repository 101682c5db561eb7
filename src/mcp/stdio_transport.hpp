/*
 * Declares a line-based transport whose whole state sits behind one shared pointer; each
 * platform's source file defines Impl and the member functions for itself.
 */
#pragma once
// Newline-delimited messages over two file descriptors (standard input and output).
#include <boost/asio/any_io_executor.hpp>
#include <deque>
#include <memory>

#include "mcp/line_stream.hpp"

namespace kavro::mcp {

inline constexpr std::size_t kMaxLineBytes = 4u * 1024 * 1024;

class StdioTransport : public LineStream {
 public:
  StdioTransport(boost::asio::any_io_executor executor, int in_fd = 0, int out_fd = 1,
                 std::size_t max_line = kMaxLineBytes);
  ~StdioTransport() override;

  boost::asio::awaitable<InputEvent> read() override;
  void write(Wire message) override;
  boost::asio::awaitable<void> drain() override;

 private:
  struct Impl;
  // Shared so that a suspended read or drain can keep the state alive after the transport is
  // destroyed.
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavro::mcp
