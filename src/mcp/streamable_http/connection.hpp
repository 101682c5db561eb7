#pragma once
// One client connection of the HTTP transport: its socket, the read buffer, one deadline for
// whatever it is waiting on (looked at every tick, never re-armed per request), and the read that
// waits for the next request, which also tells when a client leaves while its call still runs.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <algorithm>
#include <chrono>
#include <memory>

namespace kavro::mcp {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Clock = std::chrono::steady_clock;

  // `tick`: how often the deadline is looked at, so that setting one costs no timer operation.
  // `buffer_limit`: the most the read buffer holds of what the parser has not taken yet (a head,
  // a chunk's size line with its extensions, the trailer).
  HttpConnection(boost::asio::ip::tcp::socket socket, std::chrono::milliseconds tick, std::size_t buffer_limit)
      : socket(std::move(socket)), buffer(buffer_limit), tick_(tick), deadline_(this->socket.get_executor()),
        wake_(this->socket.get_executor()) {
    wake_.expires_at(Clock::time_point::max());
  }

  // Closes the connection once its deadline has passed; runs for the connection's life.
  boost::asio::awaitable<void> watch_deadline() {
    auto self = shared_from_this();
    while (!closed_) {
      deadline_.expires_after(tick_);
      boost::system::error_code ec;
      co_await deadline_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
      if (!closed_ && Clock::now() >= due_) close();
    }
  }
  void set_deadline(std::chrono::milliseconds limit) { due_ = Clock::now() + limit; }
  void clear_deadline() { due_ = Clock::time_point::max(); }

  // Starts reading into the buffer unless a read is running, bytes wait or the client has gone.
  void start_read() {
    if (reading_ || gone() || buffer.size() > 0) return;
    reading_ = true;
    const std::size_t room = std::min<std::size_t>(8192, buffer.max_size());
    socket.async_read_some(buffer.prepare(room), [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
      self->reading_ = false;
      self->buffer.commit(n);
      if (ec) self->read_error_ = ec;
      self->wake();
    });
  }
  bool reading() const { return reading_; }
  // The client closed its side or the connection failed.
  bool gone() const { return closed_ || static_cast<bool>(read_error_); }

  // Waits until wake() (or close); the caller checks again what it waits for.
  boost::asio::awaitable<void> wait() {
    boost::system::error_code ec;
    co_await wake_.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
  }
  void wake() { wake_.cancel(); }

  void close() {
    if (closed_) return;
    closed_ = true;
    boost::system::error_code ec;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    socket.close(ec);
    deadline_.cancel();
    wake();
  }

  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer buffer;
  // Waiting for the first byte of a request, with no request of its own in progress: the
  // connection a full listener closes to make room for a new one.
  bool idle = false;
  Clock::time_point idle_since;
  // Counted against the listener's limits until released (at its end, or when closed for room).
  bool counted = false;
  boost::asio::ip::address client;

 private:
  std::chrono::milliseconds tick_;
  Clock::time_point due_ = Clock::time_point::max();
  boost::asio::steady_timer deadline_;
  boost::asio::steady_timer wake_;
  bool reading_ = false;
  bool closed_ = false;
  boost::system::error_code read_error_;
};

}  // namespace kavro::mcp
