/*
 * Passes bytes from one descriptor through a framer into a queue of events, and sends queued
 * messages to the other descriptor one batch at a time. read() takes from that queue and calls
 * fill() when it is empty. write() adds to pending, start_write() moves that batch to in_flight,
 * and after_write() starts the next one. No lock guards this state, so calls and completions must
 * not run at the same time.
 */
#include "mcp/stdio_transport.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>

namespace kavro::mcp {

namespace asio = boost::asio;

// A descriptor that epoll cannot watch (a regular file, /dev/null) is read and written with
// plain blocking calls, which never wait long on such files.
struct StdioTransport::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::any_io_executor ex, int in, int out, std::size_t max_line)
      : executor(ex), in_fd(in), out_fd(out), input(ex), output(ex), framer(max_line),
        drained(ex) {
    boost::system::error_code ec;
    // Duplicates of our own, close-on-exec like every descriptor the server opens.
    input.assign(::fcntl(in, F_DUPFD_CLOEXEC, 0), ec);
    // A closed stream is the sign by which fill() and start_write() choose plain blocking calls on
    // the descriptor number.
    if (ec) input.close(ec);
    output.assign(::fcntl(out, F_DUPFD_CLOEXEC, 0), ec);
    if (ec) output.close(ec);
  }

  asio::any_io_executor executor;
  int in_fd, out_fd;
  asio::posix::stream_descriptor input, output;
  LineFramer framer;
  // One chunk can complete several lines; the events read() has not taken yet wait here in order.
  std::deque<InputEvent> ready;
  // Set when read() hands out the End event; later reads return a default InputEvent without
  // touching the descriptor.
  bool at_end = false;
  std::string read_buffer = std::string(64 * 1024, '\0');

  Wire pending;    // queued messages not yet handed to a write
  Wire in_flight;  // those of the write in progress
  std::vector<asio::const_buffer> buffers;
  bool writing = false;
  // Set by the first failed write and not cleared again; messages queued from then on are dropped.
  bool broken = false;
  asio::steady_timer drained;

  asio::awaitable<void> fill() {
    std::vector<InputEvent> events;
    // A chunk may yield no event, for instance when it ends inside a long line, so reading goes on
    // until there is one.
    while (events.empty()) {
      std::size_t n = 0;
      if (input.is_open()) {
        boost::system::error_code ec;
        n = co_await input.async_read_some(asio::buffer(read_buffer),
                                           asio::redirect_error(asio::use_awaitable, ec));
        // End of file arrives as an error here, so it and real failures both become n = 0 and
        // finish the framer.
        if (ec) n = 0;
      } else {
        ssize_t r;
        do r = ::read(in_fd, read_buffer.data(), read_buffer.size());
        while (r < 0 && errno == EINTR);
        n = r > 0 ? static_cast<std::size_t>(r) : 0;
      }
      if (n == 0) {
        framer.finish(events);
      } else {
        framer.feed(std::string_view(read_buffer.data(), n), events);
      }
    }
    for (auto& e : events) ready.push_back(std::move(e));
  }

  void start_write() {
    if (writing || pending.pieces.empty()) return;
    if (broken) {
      pending = {};
      return;
    }
    writing = true;
    in_flight = std::move(pending);
    pending = {};
    if (!output.is_open()) {
      for (const SharedText& piece : in_flight.pieces) {
        const char* p = piece->data();
        std::size_t left = piece->size();
        while (!broken && left > 0) {
          ssize_t w = ::write(out_fd, p, left);
          if (w < 0 && errno == EINTR) continue;
          if (w <= 0) {
            broken = true;
            break;
          }
          // A write may take only part: if 4 of 10 bytes go out, p moves on by 4 and 6 are left.
          p += w;
          left -= static_cast<std::size_t>(w);
        }
      }
      after_write();
      return;
    }
    buffers.clear();
    for (const SharedText& piece : in_flight.pieces) buffers.push_back(asio::buffer(*piece));
    // The captured pointer keeps Impl alive, and with it the in_flight texts that the buffers
    // point into, until the handler has run.
    asio::async_write(output, buffers, [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
      if (ec) self->broken = true;
      self->after_write();
    });
  }

  void after_write() {
    writing = false;
    in_flight = {};  // a large answer's memory goes as soon as it is written
    if (broken) pending = {};
    if (pending.pieces.empty()) {
      // Nothing is queued or in progress any more, so a waiting drain() can wake.
      drained.cancel();
    } else {
      start_write();
    }
  }
};

StdioTransport::StdioTransport(asio::any_io_executor executor, int in_fd, int out_fd,
                               std::size_t max_line)
    : impl_(std::make_shared<Impl>(executor, in_fd, out_fd, max_line)) {}

StdioTransport::~StdioTransport() {
  boost::system::error_code ec;
  // Only the input is closed. That ends a waiting asynchronous read, while a write in progress
  // holds Impl itself and can still finish.
  impl_->input.close(ec);
}

asio::awaitable<InputEvent> StdioTransport::read() {
  auto impl = impl_;
  if (impl->ready.empty()) {
    if (impl->at_end) co_return InputEvent{};
    co_await impl->fill();
  }
  InputEvent event = std::move(impl->ready.front());
  impl->ready.pop_front();
  if (event.kind == InputEvent::Kind::End) impl->at_end = true;
  co_return event;
}

void StdioTransport::write(Wire message) {
  for (SharedText& piece : message.pieces) impl_->pending.add(std::move(piece));
  // Out at once when the pipe is idle; while a write is in progress, messages gather and go
  // together when it ends.
  impl_->start_write();
}

asio::awaitable<void> StdioTransport::drain() {
  auto impl = impl_;
  while (impl->writing || !impl->pending.pieces.empty()) {
    impl->start_write();
    // The blocking path finishes inside start_write(), and a broken output drops its messages
    // there; no later cancel would wake a wait begun now.
    if (!impl->writing && impl->pending.pieces.empty()) break;
    impl->drained.expires_at(asio::steady_timer::time_point::max());
    boost::system::error_code ec;
    co_await impl->drained.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
}

}  // namespace kavro::mcp
