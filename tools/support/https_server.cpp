/*
 * Makes the test certificates once per process through a shell script, and runs a Boost.Asio HTTPS
 * server from coroutines on one background thread. The accept coroutine starts one serve coroutine
 * per connection on the same io_context, so they take turns and never run in parallel. The test's
 * threads steer the answers meanwhile: plain numbers cross over as atomics, while the body, the
 * queued statuses and the recorded requests share a mutex. The certificate files must exist before
 * a server is constructed, because the constructor loads them.
 */
#include "https_server.hpp"

#include <deque>
#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "child_process.hpp"

namespace kavro::test {

extern const char* const kCertificateScript;  // certificate_script.cpp

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

const TestCertificates& TestCertificates::get() {
  // Where no openssl command runs (a Windows test under wine), a folder that the test script
  // filled beforehand with make-test-certificates.sh stands in.
  static const char* const prepared = std::getenv("KAVRO_TEST_CERTIFICATES");
  // The static runs the lambda once, even with several threads calling; if it throws, the next
  // call tries again.
  static const TestCertificates certs = [] {
    TestCertificates c;
    c.dir = prepared ? std::string(prepared) : support::make_temp_dir();
    c.ca = c.dir + "/ca.pem";
    c.server_cert = c.dir + "/server.pem";
    c.server_key = c.dir + "/server.key";
    c.rogue_cert = c.dir + "/rogue.pem";
    c.rogue_key = c.dir + "/rogue.key";
    if (prepared) return c;
    const std::string script = "sh '" + std::string(kCertificateScript) + "' '" + c.dir + "'";
    if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl could not make test certificates");
    return c;
  }();
  // The folder holds private keys: it goes when the test program ends.
  static const struct Removal {
    // Left blank for a prepared folder, which must outlive this program.
    std::string dir;
    ~Removal() {
      // The error_code overload keeps a failed removal from throwing out of a destructor.
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } removal{prepared ? std::string() : certs.dir};
  return certs;
}

struct HttpsServer::Impl {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  asio::io_context io{1};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::atomic<int> status{200};
  std::deque<int> next_statuses;  // under the mutex
  std::string body = "ok";         // under the mutex
  std::atomic<long long> stall_ms{0};
  std::atomic<long long> idle_close_ms{0};
  std::atomic<std::size_t> connections{0};
  mutable std::mutex mutex;
  std::vector<Seen> seen;

  // Answers requests on the connection for as long as the client keeps it (HTTP/1.1 keep-alive),
  // or until it has been idle for the idle limit.
  asio::awaitable<void> serve(tcp::socket socket) {
    // Counted before the handshake, so a client that rejects the certificate still counts.
    ++connections;
    beast::ssl_stream<beast::tcp_stream> stream(std::move(socket), tls);
    auto& tcp = beast::get_lowest_layer(stream);
    boost::system::error_code ec;
    tcp.expires_after(std::chrono::seconds(10));
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // Lives outside the loop because a read may already take in bytes of the next request.
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      // The limit covers the whole read, not just the wait for its first byte.
      if (const long long idle = idle_close_ms.load(); idle > 0) tcp.expires_after(std::chrono::milliseconds(idle));
      else tcp.expires_never();
      co_await http::async_read(stream, buffer, req, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;  // the client left, or the connection was idle too long: closed as it goes
      {
        // Recorded before the stall, so a test can see a request whose answer is still held back.
        std::lock_guard lock(mutex);
        Seen s{std::string(req.method_string()) + " " + std::string(req.target()) + " HTTP/1.1", {}};
        for (const auto& f : req) s.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        seen.push_back(std::move(s));
      }
      // Without this, an idle limit of 50 ms would run out during a stall of 200 ms and the write
      // would fail.
      tcp.expires_never();
      if (stall_ms > 0) {
        asio::steady_timer t(stream.get_executor());
        t.expires_after(std::chrono::milliseconds(stall_ms.load()));
        co_await t.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      }
      int answer = status.load();
      {
        std::lock_guard lock(mutex);
        // All connections share the queue: with 503 and 429 queued and a set status of 200, four
        // answers carry 503, 429, 200, 200.
        if (!next_statuses.empty()) {
          answer = next_statuses.front();
          next_statuses.pop_front();
        }
      }
      http::response<http::string_body> res{static_cast<http::status>(answer), 11};
      // These two statuses must not carry a body, and prepare_payload throws if they do.
      if (res.result_int() != 204 && res.result_int() != 304) {
        std::lock_guard lock(mutex);
        res.body() = body;
      }
      res.keep_alive(req.keep_alive());
      res.prepare_payload();
      co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
      if (ec || !res.keep_alive()) break;
    }
    // Bounds the wait for a client that never answers the TLS close.
    tcp.expires_after(std::chrono::seconds(1));
    co_await stream.async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
  }

  asio::awaitable<void> accept() {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      asio::co_spawn(io, serve(std::move(s)), asio::detached);
    }
  }
};

HttpsServer::HttpsServer(const std::string& cert, const std::string& key) : impl_(std::make_unique<Impl>()) {
  impl_->tls.use_certificate_chain_file(cert);
  impl_->tls.use_private_key_file(key, asio::ssl::context::pem);
  // Port 0 lets the system pick a free port, which port() reads back.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // Queued before the thread starts, since run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

HttpsServer::~HttpsServer() {
  // Abandons waiting coroutines instead of letting them finish; the join must follow before impl_
  // is destroyed.
  impl_->io.stop();
  impl_->thread.join();
}

unsigned short HttpsServer::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string HttpsServer::url() const { return "https://localhost:" + std::to_string(port()); }
void HttpsServer::set_status(int status) { impl_->status = status; }

// A connection already waiting for a request keeps its earlier limit until the next one.
void HttpsServer::close_idle_after(std::chrono::milliseconds idle) { impl_->idle_close_ms = idle.count(); }
std::size_t HttpsServer::connections() const { return impl_->connections; }

void HttpsServer::set_body(std::string body) {
  std::lock_guard lock(impl_->mutex);
  impl_->body = std::move(body);
}

void HttpsServer::set_statuses(std::vector<int> statuses) {
  std::lock_guard lock(impl_->mutex);
  // Replaces statuses not yet used instead of adding to them.
  impl_->next_statuses.assign(statuses.begin(), statuses.end());
}
void HttpsServer::set_stall(std::chrono::milliseconds stall) { impl_->stall_ms = stall.count(); }
std::vector<HttpsServer::Seen> HttpsServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->seen;
}

}  // namespace kavro::test
