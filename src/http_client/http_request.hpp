#pragma once
// One HTTP/1.1 exchange (plain or TLS), with an overall time limit, a connect limit and a
// per-read limit, over a fresh connection or a kept-alive one of a pool. Heavy headers stay in
// the .cpp.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kavro {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// URL, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds overall_limit{5000};
  std::chrono::milliseconds connect_limit{10000};
  std::chrono::milliseconds read_limit{30000};
  std::size_t body_limit = 16u * 1024 * 1024;
  // The body is read and dropped, whatever its size (a caller that needs only the status).
  bool discard_body = false;
  // Told the status, reason phrase and media type as soon as the header has arrived, before the
  // body (which may still fail or time out).
  std::function<void(const struct HttpResponse& head)> on_header;
};

struct HttpResponse {
  int status = 0;
  std::string reason;  // as the peer sent it, also when empty
  std::optional<std::string> content_type;
  std::string body;
};

// Why an exchange failed; the text names the cause (it may be empty for a bare time-out).
class HttpFailure : public std::runtime_error {
 public:
  enum class Kind {
    Connection,  // not connected, or the operating system reported an error on the connection
    Timeout,     // one of the time limits ran out
    Other,       // anything else: a malformed answer, a body over the limit, a bad URL
  };
  HttpFailure(Kind kind, const std::string& text) : std::runtime_error(text), kind(kind) {}
  Kind kind;
};

// Kept-alive connections, plain and TLS, by host and port, for the requests of one owner (an
// HTTP session, the usage reports). A connection goes back to the pool only after a complete
// answer that lets it stay open; it is dropped after 30 s of idleness, or when the peer has
// closed it meanwhile. At most `idle_per_host` idle connections per host (10 unless the owner
// needs more) and 100 in all are kept. A new TLS connection offers the session of the last one
// to the same host for resumption.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::size_t idle_per_host = 10);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Closes the idle connections; connections that come back later are closed at once.
  void close();
  std::size_t idle_count() const;

  struct Impl;
  std::unique_ptr<Impl> impl;
};

// The answer of an exchange, or why there is none. Failures come back as values: on the
// failure path of a busy loop (a usage report to a server that is down, say), unwinding
// several coroutine frames per request would cost more than the whole exchange.
struct HttpOutcome {
  std::optional<HttpResponse> response;
  std::optional<HttpFailure> failure;
};

// Cancellation of the caller passes through as an exception (operation_aborted), as do
// failures outside the exchange itself (memory). With a pool, a request takes a kept-alive
// connection from it when one is there and gives its connection back afterwards; a kept-alive
// connection that turns out closed before any answer is replaced by a new one, once, for an
// idempotent request (GET, HEAD, OPTIONS, PUT, DELETE).
boost::asio::awaitable<HttpOutcome> try_http_request(const HttpRequest& request,
                                                     ConnectionPool* pool = nullptr);

}  // namespace kavro
