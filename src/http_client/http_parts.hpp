#pragma once
// The pieces of one exchange, shared by the files of this folder only (they bring in the heavy
// networking headers): where a URL points, why a step failed, a new connection (plain or TLS),
// and the request and answer themselves.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>
#include <string>
#include <vector>

#include "http_client/http_request.hpp"

namespace kavro::http_parts {

using tcp = boost::asio::ip::tcp;
using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;

// Where an absolute http:// or https:// URL points.
struct Target {
  bool tls = false;
  std::string host;  // without brackets
  std::string port;
  std::string path;  // path and query
};
// Throws HttpFailure (Other) for a URL that is not absolute http or https with a host.
Target parse_target(const std::string& url);
// The endpoints of an address or "localhost", without a resolver; nothing for a name.
std::optional<std::vector<tcp::endpoint>> literal_endpoints(const Target& target);

// The failure a networking error stands for; `where` says which step met it.
HttpFailure failure_from(const boost::system::error_code& ec, const std::string& where);

// The client TLS context with the trust store (loaded once).
boost::asio::ssl::context& tls_context();
// A new connection to the target, within the connect limit: nothing on success, else why not.
boost::asio::awaitable<std::optional<HttpFailure>> connect_fresh(boost::beast::tcp_stream& stream,
                                                                 const HttpRequest& request, const Target& target);
// The TLS handshake over a new connection: SNI, the host-name check, and `session` (when not
// null) offered for resumption. Nothing on success, else why not.
boost::asio::awaitable<std::optional<HttpFailure>> secure(TlsStream& tls, const HttpRequest& request,
                                                          const Target& target, SSL_SESSION* session);

// How an exchange left its connection.
struct ExchangeState {
  bool reusable = false;     // a complete answer that keeps the connection open, nothing after it
  bool header_seen = false;  // the peer answered at all
};
// The request written and its answer read over a standing connection (`tcp`: its lowest layer,
// for the time limits). Made for plain and TLS streams.
template <class Stream>
boost::asio::awaitable<HttpOutcome> exchange(Stream& stream, boost::beast::tcp_stream& tcp, const HttpRequest& request,
                                             const Target& target, ExchangeState& state);

}  // namespace kavro::http_parts
