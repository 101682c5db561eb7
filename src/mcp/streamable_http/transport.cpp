// Listening, connections and the checks every request passes; DELETE and the refusals. What a
// POST does is in post.cpp.
#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/string.hpp>

#include "mcp/streamable_http/server_impl.hpp"

namespace kavro::mcp {

using namespace http_detail;

using error_code = boost::system::error_code;

// Settles the address first, then checks the token rule, and only then opens the socket, so a
// forbidden setup never listens. The open, bind and listen calls take no error code and therefore
// throw on failure.
void HttpServer::Impl::listen() {
  error_code ec;
  asio::ip::address address = asio::ip::make_address(options.host, ec);
  if (ec) {
    tcp::resolver resolver(executor);
    const auto results = resolver.resolve(options.host, std::to_string(options.port), ec);
    if (ec || results.empty()) throw HttpSetupError("cannot resolve '" + options.host + "'");
    address = results.begin()->endpoint().address();
    for (const auto& r : results)
      if (r.endpoint().address().is_v4()) {
        address = r.endpoint().address();
        break;
      }
  }
  const bool token = options.bearer_token && !options.bearer_token->empty();
  if (!address.is_loopback() && !token)
    throw HttpTokenRequired("a listener on the non-loopback address " + address.to_string() + " needs a bearer token");
  const tcp::endpoint endpoint(address, options.port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  // Read back from the socket, since a configured port 0 lets the system choose one; the names and
  // the url need the real number.
  listener.port = acceptor.local_endpoint().port();
  listener.any_address = address.is_unspecified();
  listener.add_name(options.host);
  listener.add_name(address.to_string());
  // These are the names admit accepts in a Host header. A local client may write any of the three
  // for the same listener, whichever one was configured.
  if (address.is_loopback() || listener.any_address)
    for (const char* local : {"localhost", "127.0.0.1", "::1"}) listener.add_name(local);
  if (listener.any_address) listener.add_name(asio::ip::host_name());
  const std::string shown = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  url = "http://" + shown + ":" + std::to_string(listener.port) + std::string(kEndpoint);
}

// Accepts until the acceptor is closed, and gives each connection its own coroutine so that a slow
// one does not hold up the next. The shared pointer to itself keeps this object alive while the
// loop is suspended.
asio::awaitable<void> HttpServer::Impl::accept_loop() {
  auto self = shared_from_this();
  // Deadlines are kept to within a quarter of the shortest limit, and at most a second.
  const auto& l = options.limits;
  // With a shortest limit of 2000 ms the tick is 500 ms; 20 ms would give 5 and is raised to 10,
  // and 60 s would give 15 s and is cut to one second.
  const auto tick = std::clamp(std::min({l.first_byte, l.idle, l.request, l.write}) / 4, std::chrono::milliseconds(10),
                               std::chrono::milliseconds(1000));
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, or a connection that died in the queue: try again shortly.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    // This fails when the client has already gone; the socket then closes as it leaves scope.
    const auto client = socket.remote_endpoint(ec).address();
    if (ec) continue;
    // An event of a stream goes out when it is written, not after the last one's acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<HttpConnection>(std::move(socket), tick, l.header_bytes);
    connection->client = client;
    // Started before the room check, because the refusal of a surplus connection also writes under
    // a deadline.
    asio::co_spawn(executor, connection->watch_deadline(), asio::detached);
    if (!make_room(client)) {
      asio::co_spawn(executor, refuse_busy(connection), asio::detached);
      continue;
    }
    // Counted here and not inside the new coroutine, so that the next accepted connection is
    // measured against a total that includes this one.
    count(*connection);
    asio::co_spawn(executor, serve_connection(connection), asio::detached);
  }
}

// Closes one idle connection per round and tests the limits again. With limits of 100 in all and 8
// per client, a client holding 8 of 100 loses its own longest idle one, which leaves 99 and 7, and
// the new one fits.
bool HttpServer::Impl::make_room(const asio::ip::address& client) {
  for (;;) {
    const auto held = open_per_client.find(client);
    const bool client_full = held != open_per_client.end() && held->second >= options.limits.connections_per_client;
    if (open < options.limits.connections && !client_full) return true;
    // When the client is at its own limit, only one of its connections makes room for it.
    std::shared_ptr<HttpConnection> longest;
    for (const auto& [raw, weak] : connections) {
      auto c = weak.lock();
      // A connection in the middle of a request is never closed for this. One already released may
      // still be in the map until its coroutine ends, and closing it again would free no place.
      if (!c || !c->idle || !c->counted || (client_full && c->client != client)) continue;
      if (!longest || c->idle_since < longest->idle_since) longest = std::move(c);
    }
    if (!longest) return false;
    // The place is given back now, because the connection's own coroutine ends later; the next
    // round must see the lower counts or it would close more than needed.
    release(*longest);
    longest->close();
  }
}

void HttpServer::Impl::count(HttpConnection& c) {
  c.counted = true;
  ++open;
  ++open_per_client[c.client];
}

void HttpServer::Impl::release(HttpConnection& c) {
  // Both make_room and the end of serve_connection release a connection; the flag makes the second
  // call do nothing, so the totals cannot fall twice for one connection.
  if (!c.counted) return;
  c.counted = false;
  --open;
  // Dropping the entry at zero keeps the map to clients with open connections, not every address
  // ever seen.
  if (--open_per_client[c.client] == 0) open_per_client.erase(c.client);
}

// This connection is neither counted nor entered in the connections map, so refusing it takes no
// place from others.
asio::awaitable<void> HttpServer::Impl::refuse_busy(std::shared_ptr<HttpConnection> connection) {
  auto self = shared_from_this();
  Reply reply = refusal(http::status::service_unavailable, "Service Unavailable: too many connections");
  reply.headers.emplace_back("Retry-After", "1");
  co_await write(*connection, reply, false);
  connection->close();
}

// Serves requests one after another until a read fails or an answer ends the connection. The map
// holds only a weak pointer, through which make_room and stop find the connection; this
// coroutine's own pointer keeps it alive.
asio::awaitable<void> HttpServer::Impl::serve_connection(std::shared_ptr<HttpConnection> c) {
  auto self = shared_from_this();
  connections[c.get()] = c;
  // A new connection gets a short wait for its first request, a kept-alive one a longer one.
  std::chrono::milliseconds wait = options.limits.first_byte;
  for (;;) {
    // A parser reads a single message, so each round needs a new one. Bytes received beyond the
    // current request stay in the connection's buffer for the next.
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.limits.header_bytes));
    parser.body_limit(options.limits.body_bytes);
    const bool got = co_await read_request(*c, parser, wait);
    if (!got) break;
    Request request = parser.release();
    const bool keep = co_await respond(c, request);
    if (!keep) break;
    wait = options.limits.idle;
  }
  c->close();
  connections.erase(c.get());
  release(*c);
}

// Works in two phases with separate deadlines: waiting for a first byte, when the connection
// counts as idle and may be closed to make room, then reading head and body, when it may not.
asio::awaitable<bool> HttpServer::Impl::read_request(HttpConnection& c, http::request_parser<http::string_body>& parser,
                                                     std::chrono::milliseconds wait) {
  c.set_deadline(wait);
  c.idle = true;
  c.idle_since = HttpConnection::Clock::now();
  // A pipelined request already in the buffer skips the wait. Both conditions are tested again
  // after each wake, since waking alone does not prove that bytes came.
  while (c.buffer.size() == 0 && !c.gone()) {
    c.start_read();
    co_await c.wait();
  }
  c.idle = false;
  if (c.buffer.size() == 0) co_return false;
  // The rest of the request must follow promptly.
  c.set_deadline(options.limits.request);
  error_code ec;
  co_await http::async_read_header(c.socket, c.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec && parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
    // Where the body ends cannot be told (RFC 9112, 6.3): what follows could be read as
    // another request.
    c.clear_deadline();
    co_await refuse_and_close(c, refusal(http::status::bad_request, "Bad Request: a Transfer-Encoding must end in chunked"));
    co_return false;
  }
  // A request without a body is complete once its head is parsed, and goes straight on.
  if (!ec && !parser.is_done()) {
    // A client that waits to be asked for its body (curl does, for larger ones) is asked at once.
    if (boost::beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      co_await asio::async_write(c.socket, asio::buffer(kContinue), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (!ec) co_await http::async_read(c.socket, c.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  }
  c.clear_deadline();
  if (!ec) co_return true;
  // Only errors in what the client sent get an answer. A connection that ended, timed out or broke
  // off in the middle of a message leaves this empty and is simply closed.
  std::optional<Reply> reply;
  if (ec == http::error::body_limit) reply = refusal(http::status::payload_too_large, "Payload Too Large: the body exceeds " + std::to_string(options.limits.body_bytes) + " bytes");
  // A chunk's extensions and the trailer count against the head's limit: they fill the buffer.
  else if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
    reply = refusal(http::status::request_header_fields_too_large, "Request Header Fields Too Large");
  else if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
           ec != http::error::partial_message)
    reply = refusal(http::status::bad_request, "Bad Request: malformed HTTP");
  if (reply) co_await refuse_and_close(c, *reply);
  co_return false;
}

asio::awaitable<void> HttpServer::Impl::refuse_and_close(HttpConnection& c, const Reply& reply) {
  if (c.gone()) co_return;
  co_await write(c, reply, false);
  // Let the answer reach a client that is still sending before the connection closes.
  error_code ignored;
  c.socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Closing a socket with unread input can make TCP send a reset, which may discard the answer
  // before the client reads it, so the input is drained first. The deadline is set once, before
  // the loop, so a client that keeps sending cannot extend it.
  c.set_deadline(std::chrono::milliseconds(1000));
  char sink[4096];
  while (!c.gone()) {
    co_await c.socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ignored));
    if (ignored) break;
  }
}

// Returns the first refusal that applies, or nothing when the request may go on. The Host count
// comes first because the later host check reads that header without testing that it exists.
std::optional<Reply> HttpServer::Impl::admit(const Request& request) const {
  // RFC 9112, 3.2: exactly one Host; a target in absolute form names the host instead.
  if (request.count(http::field::host) != 1)
    return refusal(http::status::bad_request, "Bad Request: a request needs exactly one Host header");
  const auto target = http_admission::split_target(std::string_view(request.target().data(), request.target().size()));
  // The query is cut off before comparing: /mcp?x=1 passes, while /mcp/ gets 404.
  if (!target || target->path.substr(0, target->path.find('?')) != kEndpoint) return refusal(http::status::not_found, "Not Found");
  if (!target->authority.empty()) {
    if (!http_admission::host_is_own(target->authority, listener))
      return refusal(http::status::forbidden, "Forbidden: the request target does not name this server");
  } else if (!http_admission::host_is_own(*header(request, "Host"), listener)) {
    return refusal(http::status::forbidden, "Forbidden: the Host header does not name this server");
  }
  // A request without an Origin passes, since clients other than browsers usually send none.
  if (const auto origin = header(request, "Origin"); origin && !http_admission::origin_is_allowed(*origin, listener))
    return refusal(http::status::forbidden, "Forbidden: requests from this Origin are not served");
  if (options.bearer_token && !options.bearer_token->empty()) {
    const auto authorization = header(request, "Authorization");
    if (!authorization || !http_admission::bearer_matches(*authorization, *options.bearer_token)) {
      Reply reply = refusal(http::status::unauthorized, "Unauthorized: a valid bearer token is required");
      reply.headers.emplace_back("WWW-Authenticate", "Bearer");
      return reply;
    }
  }
  return std::nullopt;
}

asio::awaitable<bool> HttpServer::Impl::respond(std::shared_ptr<HttpConnection> c, Request& request) {
  const bool keep_alive = request.keep_alive();
  const bool head = request.method() == http::verb::head;
  // The body has been read in full by now, so even a refused request leaves the connection at the
  // start of the next one and it can stay open.
  if (auto refused = admit(request)) {
    log_request(request, static_cast<unsigned>(refused->status), "");
    const bool written = co_await write(*c, *refused, keep_alive, head);
    co_return written && keep_alive;
  }
  if (request.method() == http::verb::post) co_return co_await post(c, request);
  Reply reply;
  if (request.method() == http::verb::delete_) {
    reply = remove_session(request);
  } else {
    // No stream of the server's own: nothing here is ever sent unasked.
    reply = refusal(http::status::method_not_allowed, "Method Not Allowed");
    reply.headers.emplace_back("Allow", "POST, DELETE");
  }
  log_request(request, static_cast<unsigned>(reply.status), std::string(header(request, kSessionHeader).value_or("")));
  const bool written = co_await write(*c, reply, keep_alive, head);
  co_return written && keep_alive;
}

// A missing version header is accepted, but one that names a revision without the handshake is
// refused before the session is looked up. A successful removal also cancels the session's running
// calls.
Reply HttpServer::Impl::remove_session(const Request& request) {
  if (const auto version = header(request, kVersionHeader); version && !is_handshake_version(*version))
    return refusal(http::status::bad_request, "Bad Request: Unsupported protocol version", jsonrpc::kUnsupportedVersion);
  const auto id = header(request, kSessionHeader);
  if (!id) return refusal(http::status::bad_request, "Bad Request: Mcp-Session-Id header is required");
  if (!sessions.erase(std::string(*id))) return refusal(http::status::not_found, "Session not found");
  return {http::status::no_content, std::nullopt, {}};
}

// Returns whether the whole answer was sent; callers close the connection when it was not.
asio::awaitable<bool> HttpServer::Impl::write(HttpConnection& c, const Reply& reply, bool keep_alive, bool head_only) {
  http::response<http::empty_body> head{reply.status, 11};
  for (const auto& [name, value] : reply.headers) head.set(name, value);
  // The body in pieces, a large text shared with other answers among them: never copied whole.
  Wire body;
  if (reply.body) {
    head.set(http::field::content_type, "application/json");
    body = to_wire(*reply.body);
  }
  head.keep_alive(keep_alive);
  if (reply.status != http::status::no_content) head.content_length(body.bytes);  // 204 has no length
  // The head and the body in one write (two would wait for each other's acknowledgement); the
  // answer to HEAD is the head alone, with the length a GET would get.
  http::response_serializer<http::empty_body> serializer(head);
  // Splitting makes the serializer hand over the head by itself. The collected buffers only point
  // into the head, the serializer and the body, so all three must live until the write below has
  // finished.
  serializer.split(true);
  error_code ec;
  std::vector<asio::const_buffer> buffers;
  serializer.next(ec, [&](error_code&, const auto& head_buffers) {
    for (const asio::const_buffer b : boost::beast::buffers_range_ref(head_buffers)) buffers.push_back(b);
  });
  if (ec) co_return false;
  if (!head_only)
    for (const asio::const_buffer b : buffers_of(body)) buffers.push_back(b);
  // One deadline covers the entire answer, not each slice: 600 KiB goes out in at least three
  // sends of up to 256 KiB, all within the same limit.
  c.set_deadline(options.limits.write);
  co_await asio::async_write(c.socket, buffers, in_slices, asio::redirect_error(asio::use_awaitable, ec));
  c.clear_deadline();
  co_return !ec;
}

void HttpServer::Impl::log_request(const Request& request, unsigned status, const std::string& session) const {
  if (!options.debug) return;
  // The method is text chosen by the client, so its length in the log is capped.
  json fields = {{"method", std::string(request.method_string().substr(0, 16))}, {"status", status}};
  // Enough of a session id to tell sessions apart in the log, never enough to use one.
  if (!session.empty()) fields["session"] = session.substr(0, 8) + "...";
  options.debug("HTTP request", fields);
}

bool parse_listen_address(std::string_view text, HttpOptions& options) {
  std::string_view port = text;
  std::string host = "127.0.0.1";
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view name = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    else if (name.find(':') != std::string_view::npos) return false;  // an IPv6 address needs brackets
    if (name.empty()) return false;
    host = std::string(name);
  }
  // Five digits at most keep the conversion in range, leaving values such as 70000 to the check
  // after it. Testing for digits also refuses signs and spaces, which stoul would accept.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const unsigned long number = std::stoul(std::string(port));
  if (number > 65535) return false;
  // The options change only once everything has passed, so a false return leaves them as they
  // were.
  options.host = std::move(host);
  options.port = static_cast<unsigned short>(number);
  return true;
}

// Listening starts here, so a setup error throws from the constructor and url() is valid
// afterwards. Connections queue in the system until serve() accepts them. Only a reference to the
// server is kept, so it must outlive the running coroutines.
HttpServer::HttpServer(asio::any_io_executor executor, Server& server, HttpOptions options)
    : impl_(std::make_shared<Impl>(executor, server, std::move(options))) {
  impl_->listen();
  if (impl_->options.info) impl_->options.info("Serving MCP over HTTP", {{"url", impl_->url}});
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url() const { return impl_->url; }

asio::awaitable<void> HttpServer::serve() { co_await impl_->accept_loop(); }

// Closing the acceptor ends accept_loop, and the connections' coroutines then finish by
// themselves, holding the shared state until they do. The destructor calls this again after an
// explicit stop, which the error-code form of close allows.
void HttpServer::stop() {
  error_code ec;
  impl_->acceptor.close(ec);
  impl_->sessions.clear();
  for (auto& [raw, weak] : impl_->connections)
    if (auto c = weak.lock()) c->close();
}

}  // namespace kavro::mcp
