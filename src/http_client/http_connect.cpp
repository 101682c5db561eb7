// A new connection: the target's addresses (resolved only for a name), the first that accepts
// within the connect limit, and for https the handshake with the host-name check.
#include <boost/asio/connect.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_client/http_parts.hpp"
#include "platform/sockets.hpp"
#include "platform/trust_store.hpp"

namespace kavro::http_parts {

namespace asio = boost::asio;
namespace beast = boost::beast;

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

asio::awaitable<std::optional<HttpFailure>> secure(TlsStream& tls, const HttpRequest& request, const Target& target,
                                                   SSL_SESSION* session) {
  if (!SSL_set_tlsext_host_name(tls.native_handle(), target.host.c_str()))
    co_return HttpFailure(HttpFailure::Kind::Other, "TLS error: cannot set server name");
  tls.set_verify_callback(asio::ssl::host_name_verification(target.host));
  if (session) SSL_set_session(tls.native_handle(), session);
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

}  // namespace kavro::http_parts
