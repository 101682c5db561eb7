// One request and its answer over a standing connection: the request written, the header read
// (and told at once), then the body kept within its limit or drained.
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <limits>

#include "http_client/http_parts.hpp"

namespace kavro::http_parts {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// The reason phrase exactly as the peer sent it. The library's own getter puts its standard
// phrase in place of an empty one, so the stored phrase is read through its protected accessor.
struct StoredReason : http::fields {
  // The pointer to member is named through the derived class, which grants access to the protected
  // function, yet its type belongs to http::fields. It can therefore be applied to a plain header,
  // and no StoredReason object is ever made.
  static beast::string_view of(const http::fields& fields) {
    constexpr auto stored = &StoredReason::get_reason_impl;
    return (fields.*stored)();
  }
};

beast::string_view reason_as_sent(const http::response_header<>& head) { return StoredReason::of(head); }

}  // namespace

// Needs a connected stream, with any handshake already done. Both state flags start false and are
// raised only on progress, so an early failure leaves the connection marked as not reusable. The
// caller also reads header_seen to decide whether a second attempt is allowed.
template <class Stream>
asio::awaitable<HttpOutcome> exchange(Stream& stream, beast::tcp_stream& tcp,
                                       const HttpRequest& request, const Target& target,
                                       ExchangeState& state) {
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(target.path);
  req.version(11);
  const bool default_port = target.port == (target.tls ? "443" : "80");
  // A colon in the host marks an IPv6 address, which needs brackets to keep it apart from the
  // port: ::1 on port 8080 gives [::1]:8080, while port 80 without TLS gives just [::1].
  std::string host_header = target.host.find(':') != std::string::npos ? "[" + target.host + "]" : target.host;
  req.set(http::field::host, default_port ? host_header : host_header + ":" + target.port);
  // set replaces a field of the same name, so a caller's Host header overrides the one above, and
  // the last of several duplicates wins.
  for (const auto& [name, value] : request.headers) req.set(name, value);
  if (request.body) req.body() = *request.body;
  // Derives the payload headers from the body, so it must come after the body and the caller's
  // headers are in place.
  req.prepare_payload();

  boost::system::error_code ec;
  // The limit is renewed before every write or read step, so it bounds each step rather than the
  // whole exchange.
  tcp.expires_after(request.read_limit);
  co_await http::async_write(stream, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return HttpOutcome{{}, failure_from(ec, "Failed to send request to " + target.host + ":" + target.port)};

  // One buffer serves all the reads, because a read that completes the header may already hold the
  // start of the body.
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
  // Runs before the body is read, so the callback sees status, reason and content type with an
  // empty body. It may have run even when the exchange later fails.
  if (request.on_header) request.on_header(out);

  if (request.discard_body) {
    // Drained through a small buffer: memory stays flat whatever the peer sends.
    http::response_parser<http::buffer_body> drain(std::move(parser));
    char scratch[8192];
    while (!drain.is_done()) {
      // The parser uses up this pointer and size as it writes, so both are set again on each pass.
      // A body of 20000 bytes needs at least three fillings: 8192, 8192 and 3616.
      drain.get().body().data = scratch;
      drain.get().body().size = sizeof scratch;
      tcp.expires_after(request.read_limit);
      co_await http::async_read_some(stream, buffer, drain, asio::redirect_error(asio::use_awaitable, ec));
      // need_buffer only says that scratch is full; treating it as a failure would end every long
      // drain early.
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
  // Bytes left in the buffer belong to no answer asked for, and the next request on this
  // connection would lose them or misread what follows.
  state.reusable = res.keep_alive() && buffer.size() == 0;
  out.body = std::move(res.body());
  co_return HttpOutcome{std::move(out), {}};
}

// The template's body is visible only in this source file, so the stream types used elsewhere are
// instantiated here. Another stream type needs its own line, or linking fails.
template asio::awaitable<HttpOutcome> exchange(beast::tcp_stream&, beast::tcp_stream&, const HttpRequest&,
                                               const Target&, ExchangeState&);
template asio::awaitable<HttpOutcome> exchange(TlsStream&, beast::tcp_stream&, const HttpRequest&, const Target&,
                                               ExchangeState&);

}  // namespace kavro::http_parts
