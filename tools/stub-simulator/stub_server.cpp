// The stub simulator's HTTP server: one event loop on its own thread.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <iostream>

#include "stub_simulator.hpp"

namespace kavro::stub {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Accepts HTTP connections on one or two listening sockets and answers each request from the
// shared StubState. One io_context run by one thread carries it all: an accept coroutine per
// listener spawns a serve coroutine per connection, which loops over read, record, handle and
// write. The constructor binds and listens before it starts the thread, so the port is known when
// it returns; stop() ends the loop, joins the thread and only then closes the listeners. The
// counters and the log flag are atomic because other threads use them.
struct StubSimulator::Impl {
  asio::io_context io{1};
  std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
  std::thread thread;
  std::shared_ptr<StubState> state;
  std::function<void()> on_close;
  std::atomic<bool> log{false};
  std::atomic<int> accepted{0}, open{0};

  // Counts a connection as open for as long as it is served.
  struct OpenCount {
    std::atomic<int>& n;
    explicit OpenCount(std::atomic<int>& counter) : n(counter) { ++n; }
    ~OpenCount() { --n; }
  };

  asio::awaitable<void> serve(tcp::socket socket) {
    OpenCount counted(open);
    // Kept across requests: bytes of a following request that arrive with this one stay here for
    // the next read. The parser is made anew each time, since it takes one message only.
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(64 * 1024 * 1024);
      co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      // A client closing a kept-alive connection also arrives as an error, so this is the ordinary
      // way out of the loop.
      if (ec) co_return;
      auto& req = parser.get();
      RecordedRequest recorded{std::string(req.method_string()), std::string(req.target()), {}, {}};
      for (const auto& field : req) recorded.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
      // "Content-Length: 0" counts as no body, while a chunked request counts as having one even
      // if it turns out empty.
      const bool has_body = req.has_content_length() ? !req.body().empty() || req[http::field::content_length] != "0"
                                                     : req.chunked();
      if (has_body) recorded.body = req.body();
      // Recorded before it is handled, so a request that gets a delayed or dropped answer is in
      // the list too.
      state->record(recorded);
      Answer answer = state->handle(recorded.method, recorded.target, req.body(), has_body && !req.body().empty());
      if (answer.delay.count() > 0) {
        // The wait suspends this connection alone; the same thread goes on serving the others.
        asio::steady_timer timer(socket.get_executor());
        timer.expires_after(answer.delay);
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      if (log) std::cerr << "[stub] " << recorded.method << " " << recorded.target << " -> "
                         << (answer.drop ? std::string("dropped") : std::to_string(answer.status)) << std::endl;
      if (answer.drop) {
        socket.shutdown(tcp::socket::shutdown_both, ec);
        socket.close(ec);
        co_return;
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
      res.set(http::field::server, "kavro-simulator-stub");
      if (answer.content_type) res.set(http::field::content_type, *answer.content_type);
      res.body() = answer.body;
      res.keep_alive(req.keep_alive() && !answer.close_after);
      // Derives Content-Length from the body, so the body must be set by now.
      res.prepare_payload();
      co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      if (answer.close_after) {
        socket.shutdown(tcp::socket::shutdown_both, ec);
        // Runs on the loop's thread, so the callback must not call stop(), which would make the
        // thread join itself.
        if (on_close) on_close();
        co_return;
      }
      if (!res.keep_alive()) {
        socket.shutdown(tcp::socket::shutdown_send, ec);
        co_return;
      }
    }
  }

  asio::awaitable<void> accept(tcp::acceptor& acceptor) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec == asio::error::operation_aborted) co_return;
      if (ec) continue;
      ++accepted;
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

StubSimulator::StubSimulator(const std::string& host, unsigned short port)
    : impl_(std::make_unique<Impl>()), state_(std::make_shared<StubState>()), host_(host) {
  impl_->state = state_;
  std::vector<asio::ip::address> addresses;
  if (host == "localhost") {
    addresses = {asio::ip::make_address("127.0.0.1"), asio::ip::make_address("::1")};
  } else {
    addresses = {asio::ip::make_address(host)};
  }
  for (const auto& address : addresses) {
    auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
    boost::system::error_code ec;
    tcp::endpoint endpoint(address, port_ ? port_ : port);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec && address.is_v6()) acceptor->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acceptor->bind(endpoint, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      if (impl_->acceptors.empty()) throw boost::system::system_error(ec, "cannot listen on " + host);
      continue;  // a second address family is a bonus
    }
    if (!port_) port_ = acceptor->local_endpoint().port();
    impl_->acceptors.push_back(std::move(acceptor));
  }
  state_->set_base_url(url());
  // Each coroutine holds a reference to its acceptor, which stays valid because the vector owns
  // them through pointers.
  for (auto& acceptor : impl_->acceptors) asio::co_spawn(impl_->io, impl_->accept(*acceptor), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

StubSimulator::~StubSimulator() { stop(); }

std::string StubSimulator::url() const {
  const std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  return "http://" + host + ":" + std::to_string(port_);
}

void StubSimulator::on_close(std::function<void()> callback) {
  // The assignment is posted to the loop's thread, where serve() reads the callback, so it needs
  // no lock.
  asio::post(impl_->io, [this, cb = std::move(callback)]() mutable { impl_->on_close = std::move(cb); });
}

int StubSimulator::connections_accepted() const { return impl_->accepted; }
int StubSimulator::connections_open() const { return impl_->open; }

void StubSimulator::log_requests(bool on) { impl_->log = on; }

void StubSimulator::stop() {
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  if (!impl_->thread.joinable()) return;
  impl_->io.stop();
  impl_->thread.join();
  boost::system::error_code ec;
  for (auto& acceptor : impl_->acceptors) acceptor->close(ec);
}

}  // namespace kavro::stub
