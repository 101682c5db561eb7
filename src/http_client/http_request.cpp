#include "http_client/http_request.hpp"

#include <openssl/ssl.h>

#include <deque>
#include <limits>
#include <map>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/url/parse.hpp>

#include "platform/sockets.hpp"
#include "platform/trust_store.hpp"

namespace kavro {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// Idle connections of a pool, plain and TLS, and the TLS sessions to resume; used by the
// exchange below.
struct ConnectionPool::Impl {
  explicit Impl(std::size_t idle_per_host) : per_host(idle_per_host) {}
  const std::size_t per_host;
  static constexpr std::size_t kInAll = 100;
  static constexpr auto kKeepAlive = std::chrono::seconds(30);

  template <class Connection>
  struct Idle {
    Connection connection;
    std::chrono::steady_clock::time_point since;
  };
  std::map<std::string, std::deque<Idle<tcp::socket>>> plain;
  std::map<std::string, std::deque<Idle<std::unique_ptr<TlsStream>>>> secure;
  std::map<std::string, SSL_SESSION*> sessions;
  std::size_t count = 0;
  bool closed = false;

  ~Impl() { forget_sessions(); }

  void forget_sessions() {
    for (auto& [key, session] : sessions) SSL_SESSION_free(session);
    sessions.clear();
  }

  static tcp::socket& socket_of(tcp::socket& s) { return s; }
  static tcp::socket& socket_of(std::unique_ptr<TlsStream>& s) { return beast::get_lowest_layer(*s).socket(); }

  // The peer may have closed a kept-alive connection while it lay here (or sent something
  // unasked): only a connection with nothing to read is still good for a request.
  template <class Connection>
  std::optional<Connection> take(std::map<std::string, std::deque<Idle<Connection>>>& idle, const std::string& key) {
    auto it = idle.find(key);
    if (it == idle.end()) return std::nullopt;
    auto& queue = it->second;
    while (!queue.empty()) {
      Idle<Connection> entry = std::move(queue.back());  // the most recently used first
      queue.pop_back();
      --count;
      if (std::chrono::steady_clock::now() - entry.since <= kKeepAlive &&
          socket_is_idle(socket_of(entry.connection).native_handle()))
        return std::move(entry.connection);
    }
    return std::nullopt;
  }

  template <class Connection>
  void give_back(std::map<std::string, std::deque<Idle<Connection>>>& idle, const std::string& key,
                 Connection connection) {
    if (closed || !socket_of(connection).is_open()) return;
    auto& queue = idle[key];
    const auto now = std::chrono::steady_clock::now();
    while (!queue.empty() && now - queue.front().since > kKeepAlive) {
      queue.pop_front();
      --count;
    }
    if (queue.size() >= per_host || count >= kInAll) return;  // closed as it goes
    queue.push_back({std::move(connection), now});
    ++count;
  }

  // The session of the last TLS connection to the host, offered on the next new one.
  void remember_session(const std::string& key, SSL* ssl) {
    if (closed) return;
    SSL_SESSION* session = SSL_get1_session(ssl);
    if (!session) return;
    if (auto it = sessions.find(key); it != sessions.end()) SSL_SESSION_free(it->second);
    sessions[key] = session;
  }
  SSL_SESSION* session_for(const std::string& key) const {
    auto it = sessions.find(key);
    return it == sessions.end() ? nullptr : it->second;
  }
};

namespace {

using Clock = std::chrono::steady_clock;

struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string path;  // path and query
};

Target parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) throw HttpFailure(HttpFailure::Kind::Other, "Invalid URL: " + url);
  const auto& u = *parsed;
  Target t;
  const std::string scheme = u.scheme();
  if (scheme != "http" && scheme != "https")
    throw HttpFailure(HttpFailure::Kind::Other, "Unsupported URL scheme: " + url);
  t.tls = scheme == "https";
  t.host = u.encoded_host_address().decode();
  if (!t.host.empty() && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  if (t.host.empty()) throw HttpFailure(HttpFailure::Kind::Other, "Invalid URL (no host): " + url);
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.path = std::string(u.encoded_path());
  if (t.path.empty()) t.path = "/";
  if (u.has_query()) t.path += "?" + std::string(u.encoded_query());
  return t;
}

// The trust store is loaded once; SSL_CERT_FILE / SSL_CERT_DIR name another bundle.
asio::ssl::context& tls_context() {
  static asio::ssl::context context = [] {
    asio::ssl::context c(asio::ssl::context::tls_client);
    load_trusted_roots(c.native_handle());
    c.set_verify_mode(asio::ssl::verify_peer);
    return c;
  }();
  return context;
}

HttpFailure failure_from(const boost::system::error_code& ec, const std::string& where) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out)
    return HttpFailure(HttpFailure::Kind::Timeout, where + ": " + socket_failure_text(ec));
  if (ec == http::error::body_limit)
    return HttpFailure(HttpFailure::Kind::Other, "Response body exceeds the size limit");
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == asio::error::eof)
    return HttpFailure(HttpFailure::Kind::Connection, "Server disconnected");
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == asio::ssl::error::get_stream_category())
    return HttpFailure(HttpFailure::Kind::Other, "TLS error: " + ec.message());
  if (ec.category() == http::make_error_code(http::error::bad_version).category())
    return HttpFailure(HttpFailure::Kind::Other, "Malformed HTTP answer: " + ec.message());
  if (ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category() ||
      ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category() ||
      ec.category() == asio::error::get_misc_category())
    return HttpFailure(HttpFailure::Kind::Connection, where + ": " + socket_failure_text(ec));
  return HttpFailure(HttpFailure::Kind::Other, where + ": " + ec.message());
}

// The reason phrase exactly as the peer sent it. The library's own getter puts its standard
// phrase in place of an empty one, so the stored phrase is read through its protected accessor.
struct StoredReason : http::fields {
  static beast::string_view of(const http::fields& fields) {
    constexpr auto stored = &StoredReason::get_reason_impl;
    return (fields.*stored)();
  }
};

beast::string_view reason_as_sent(const http::response_header<>& head) { return StoredReason::of(head); }

// How an exchange left its connection.
struct ExchangeState {
  bool reusable = false;     // a complete answer that keeps the connection open, nothing after it
  bool header_seen = false;  // the peer answered at all
};

template <class Stream>
asio::awaitable<HttpOutcome> exchange(Stream& stream, beast::tcp_stream& tcp,
                                       const HttpRequest& request, const Target& target,
                                       ExchangeState& state) {
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(target.path);
  req.version(11);
  const bool default_port = target.port == (target.tls ? "443" : "80");
  std::string host_header = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  req.set(http::field::host, default_port ? host_header : host_header + ":" + target.port);
  for (const auto& [name, value] : request.headers) req.set(name, value);
  if (request.body) req.body() = *request.body;
  req.prepare_payload();

  boost::system::error_code ec;
  tcp.expires_after(request.read_limit);
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return HttpOutcome{{}, failure_from(ec, "Failed to send request to " + target.host + ":" + target.port)};

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(request.discard_body ? std::numeric_limits<std::uint64_t>::max() : request.body_limit);
  parser.header_limit(64 * 1024);
  while (!parser.is_header_done()) {
    tcp.expires_after(request.read_limit);
    co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return HttpOutcome{{}, failure_from(ec, "Failed to read answer from " + target.host + ":" + target.port)};
  }
  state.header_seen = true;
  HttpResponse out;
  {
    const auto& head = parser.get();
    out.status = static_cast<int>(head.result_int());
    out.reason = std::string(reason_as_sent(head));
    if (auto it = head.find(http::field::content_type); it != head.end()) out.content_type = std::string(it->value());
  }
  if (request.on_header) request.on_header(out);

  if (request.discard_body) {
    // Drained through a small buffer: memory stays flat whatever the peer sends.
    http::response_parser<http::buffer_body> drain(std::move(parser));
    char scratch[8192];
    while (!drain.is_done()) {
      drain.get().body().data = scratch;
      drain.get().body().size = sizeof scratch;
      tcp.expires_after(request.read_limit);
      co_await http::async_read_some(stream, buffer, drain, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::need_buffer) ec = {};
      if (ec) co_return HttpOutcome{{}, failure_from(ec, "Failed to read answer from " + target.host + ":" + target.port)};
    }
    state.reusable = drain.get().keep_alive() && buffer.size() == 0;
    co_return HttpOutcome{std::move(out), {}};
  }
  while (!parser.is_done()) {
    tcp.expires_after(request.read_limit);
    co_await http::async_read_some(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return HttpOutcome{{}, failure_from(ec, "Failed to read answer from " + target.host + ":" + target.port)};
  }
  auto& res = parser.get();
  state.reusable = res.keep_alive() && buffer.size() == 0;
  out.body = std::move(res.body());
  co_return HttpOutcome{std::move(out), {}};
}

// Addresses and "localhost" need no resolver: the resolver's hand-off to its own thread costs
// more than a whole loopback exchange.
std::optional<std::vector<tcp::endpoint>> literal_endpoints(const Target& target) {
  unsigned long port = 0;
  try {
    port = std::stoul(target.port);
  } catch (...) {
    return std::nullopt;
  }
  if (port > 65535) return std::nullopt;
  const auto p = static_cast<unsigned short>(port);
  if (target.host == "localhost")
    return std::vector<tcp::endpoint>{{asio::ip::make_address_v4("127.0.0.1"), p},
                                      {asio::ip::make_address_v6("::1"), p}};
  boost::system::error_code ec;
  auto address = asio::ip::make_address(target.host, ec);
  if (ec) return std::nullopt;
  return std::vector<tcp::endpoint>{{address, p}};
}

// A new connection to the target: its address (or the resolver's addresses), then the first that
// accepts within the connect limit. Nothing on success, else why not.
asio::awaitable<std::optional<HttpFailure>> connect_fresh(beast::tcp_stream& stream, const HttpRequest& request,
                                                          const Target& target) {
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  if (auto literal = literal_endpoints(target)) {
    endpoints = std::move(*literal);
  } else {
    tcp::resolver resolver(stream.get_executor());
    auto results = co_await resolver.async_resolve(target.host, target.port,
                                                   asio::redirect_error(asio::use_awaitable, ec));
    // The system resolver's own words ("Name or service not known"), not the library's.
    if (ec) co_return HttpFailure(HttpFailure::Kind::Connection,
                                  "Cannot resolve host " + target.host + ": " + resolver_failure_text(ec));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }
  stream.expires_after(request.connect_limit);
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  const std::string where = "Cannot connect to host " + target.host + ":" + target.port;
  if (ec) co_return failure_from(ec, where);
  // A local port nobody listens on, within the range the system takes local ports from, can be
  // met by the connection itself (TCP's simultaneous open): no server answered, so it is refused.
  const auto local = stream.socket().local_endpoint(ec);
  if (!ec && local == stream.socket().remote_endpoint(ec) && !ec) {
    stream.close();
    co_return failure_from(asio::error::connection_refused, where);
  }
  co_return std::nullopt;
}

// A TLS connection over a new TCP connection: SNI, the host-name check, and the pool's last
// session for the host offered for resumption. Nothing on success, else why not.
asio::awaitable<std::optional<HttpFailure>> secure(TlsStream& tls, const HttpRequest& request, const Target& target,
                                                   ConnectionPool* pool, const std::string& key) {
  if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str()))
    co_return HttpFailure(HttpFailure::Kind::Other, "TLS error: cannot set server name");
  tls.set_verify_callback(asio::ssl::host_name_verification(target.host));
  if (pool)
    if (SSL_SESSION* session = pool->impl->session_for(key)) SSL_set_session(tls.native_handle(), session);
  boost::system::error_code ec;
  beast::get_lowest_layer(tls).expires_after(request.connect_limit);
  co_await tls.async_handshake(asio::ssl::stream_base::client, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    // No secure connection was established (an untrusted certificate, a wrong host name): a
    // connection failure like a refused one.
    HttpFailure failure = failure_from(ec, "TLS handshake with " + target.host + ":" + target.port + " failed");
    co_return HttpFailure(HttpFailure::Kind::Connection, failure.what());
  }
  co_return std::nullopt;
}

asio::awaitable<HttpOutcome> connect_and_exchange(const HttpRequest& request, const Target& target,
                                                   ConnectionPool* pool) {
  auto executor = co_await asio::this_coro::executor;
  const std::string key = target.host + ":" + target.port;
  // A kept-alive connection the peer closed just as it was taken fails before any answer: an
  // idempotent request then goes once more over a new connection.
  for (bool retried = false;; retried = true) {
    ExchangeState state;
    bool reused = false;
    HttpOutcome outcome;
    if (!target.tls) {
      std::optional<tcp::socket> kept;
      if (pool && !retried) kept = pool->impl->take(pool->impl->plain, key);
      reused = kept.has_value();
      beast::tcp_stream stream = reused ? beast::tcp_stream(std::move(*kept)) : beast::tcp_stream(executor);
      if (!reused) {
        auto refused = co_await connect_fresh(stream, request, target);
        if (refused) co_return HttpOutcome{{}, std::move(*refused)};
      }
      outcome = co_await exchange(stream, stream, request, target, state);
      if (state.reusable && pool) {
        pool->impl->give_back(pool->impl->plain, key, stream.release_socket());
      } else {
        boost::system::error_code ec;
        stream.socket().shutdown(tcp::socket::shutdown_both, ec);
      }
    } else {
      std::optional<std::unique_ptr<TlsStream>> kept;
      if (pool && !retried) kept = pool->impl->take(pool->impl->secure, key);
      reused = kept.has_value();
      std::unique_ptr<TlsStream> tls;
      if (reused) {
        tls = std::move(*kept);
      } else {
        beast::tcp_stream stream(executor);
        auto refused = co_await connect_fresh(stream, request, target);
        if (refused) co_return HttpOutcome{{}, std::move(*refused)};
        // The TLS state (some 40 kB) is made only once the connection stands.
        tls = std::make_unique<TlsStream>(std::move(stream), tls_context());
        auto failed = co_await secure(*tls, request, target, pool, key);
        if (failed) co_return HttpOutcome{{}, std::move(*failed)};
      }
      outcome = co_await exchange(*tls, beast::get_lowest_layer(*tls), request, target, state);
      if (state.reusable && pool) {
        pool->impl->remember_session(key, tls->native_handle());
        pool->impl->give_back(pool->impl->secure, key, std::move(tls));
      } else {
        beast::get_lowest_layer(*tls).close();
      }
    }
    // Only a request that may safely go twice: a POST the peer may have acted on is not repeated.
    const bool idempotent = request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS" ||
                            request.method == "PUT" || request.method == "DELETE";
    const bool stale = reused && !retried && idempotent && !state.header_seen && outcome.failure &&
                       outcome.failure->kind == HttpFailure::Kind::Connection;
    if (!stale) co_return outcome;
  }
}

}  // namespace

ConnectionPool::ConnectionPool(std::size_t idle_per_host) : impl(std::make_unique<Impl>(idle_per_host)) {}
ConnectionPool::~ConnectionPool() = default;

void ConnectionPool::close() {
  impl->closed = true;
  impl->plain.clear();
  impl->secure.clear();
  impl->forget_sessions();
  impl->count = 0;
}

std::size_t ConnectionPool::idle_count() const { return impl->count; }

asio::awaitable<HttpOutcome> try_http_request(const HttpRequest& request, ConnectionPool* pool) {
  std::optional<Target> target;
  try {
    target = parse_target(request.url);
  } catch (const HttpFailure& f) {
    co_return HttpOutcome{{}, f};
  }
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor);
  // A limit beyond what the clock can count is no limit: saturate rather than overflow.
  const auto now = asio::steady_timer::clock_type::now();
  if (request.overall_limit >= std::chrono::duration_cast<std::chrono::milliseconds>(
                                   asio::steady_timer::time_point::max() - now))
    deadline.expires_at(asio::steady_timer::time_point::max());
  else
    deadline.expires_after(request.overall_limit);
  // Whichever ends first, the exchange or the overall limit, cancels the other.
  auto [order, failure, outcome, timer_ec] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, connect_and_exchange(request, *target, pool), asio::deferred),
          deadline.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  if (order[0] == 0) {
    if (failure) std::rethrow_exception(failure);
    co_return std::move(outcome);
  }
  (void)timer_ec;
  co_return HttpOutcome{{}, HttpFailure(HttpFailure::Kind::Timeout,
                                        "no complete answer within " +
                                            std::to_string(request.overall_limit.count()) + " ms")};
}

}  // namespace kavro
