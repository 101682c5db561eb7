/*
 * Serves JSON-RPC over HTTP/1.1 with Asio coroutines: one loop accepts sockets, and a coroutine
 * per admitted connection reads a request, checks it, answers it and repeats while keep-alive
 * holds. A POST is parsed, matched to a session and handed over with an outlet whose callbacks
 * fill a shared exchange and wake the connection's coroutine, which writes one JSON body or an
 * event stream. The listener must be set up before the accept loop runs, as admission compares
 * headers with the names and port it records. The connection counts and the session table are
 * shared by all connections with no lock around them, so handlers must not run in parallel.
 */
#include "mcp/http_transport.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <map>

#include "mcp/http_admission.hpp"
#include "mcp/http_connection.hpp"
#include "mcp/http_session_table.hpp"
#include "mcp/jsonrpc.hpp"

namespace kavro::mcp {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
using Request = http::request<http::string_body>;

namespace {

constexpr std::string_view kEndpoint = "/mcp";
constexpr const char* kSessionHeader = "Mcp-Session-Id";
constexpr const char* kVersionHeader = "MCP-Protocol-Version";
constexpr const char* kMethodHeader = "Mcp-Method";

// A plain answer of the transport itself.
struct Reply {
  http::status status = http::status::ok;
  std::optional<json> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

Reply refusal(http::status status, std::string message, int code = jsonrpc::kTransportRefusal,
              const std::optional<json>& id = std::nullopt) {
  return {status, jsonrpc::error_response(id, code, std::move(message)), {}};
}

// The view points into the request's own storage, so it must not outlive the request. A missing
// header gives nullopt, an empty one an empty view.
std::optional<std::string_view> header(const Request& request, std::string_view name) {
  const auto it = request.find(name);
  if (it == request.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

// What the transport needs to know of a message before the server sees it.
struct Shape {
  bool has_request = false;
  bool wants_progress = false;
  bool initialize = false;
  std::optional<json> id;                  // of a single request
  std::optional<std::string> method;       // of a single message
  std::optional<json> envelope_version;    // a single request's _meta revision
};

// For a batch only has_request and wants_progress are gathered, over all elements. The
// single-message fields stay unset, so a batch cannot open a session or take the handshake-free
// path in accept_post.
Shape shape_of(const json& message) {
  Shape shape;
  auto look = [&shape](const json& m) {
    if (!m.is_object()) return;
    const auto id = m.find("id");
    const auto method = m.find("method");
    // A method without an id is a notification, and an id without a method is a response. Neither
    // counts as a request, so a POST of these alone is not streamed.
    if (id == m.end() || method == m.end()) return;
    shape.has_request = true;
    const auto params = m.find("params");
    if (params == m.end() || !params->is_object()) return;
    const auto meta = params->find("_meta");
    if (meta != params->end() && meta->is_object() && meta->contains("progressToken")) shape.wants_progress = true;
  };
  if (message.is_array()) {
    for (const auto& element : message) look(element);
    return shape;
  }
  look(message);
  if (!message.is_object()) return shape;
  if (const auto m = message.find("method"); m != message.end() && m->is_string()) shape.method = m->get<std::string>();
  // Another kind of id, such as null or 1.5, is not kept although has_request stays true; refusals
  // built from this shape are then given no id.
  if (const auto id = message.find("id"); id != message.end() && (id->is_string() || id->is_number_integer())) shape.id = *id;
  shape.initialize = shape.has_request && shape.method == "initialize";
  const auto params = message.find("params");
  // The version is kept as raw JSON: even one that is not a string marks the request as
  // handshake-free, and it then differs from whatever the version header says.
  if (params != message.end() && params->is_object())
    if (const auto meta = params->find("_meta"); meta != params->end() && meta->is_object())
      if (const auto v = meta->find(kMetaVersion); v != meta->end()) shape.envelope_version = *v;
  return shape;
}

bool is_handshake_version(std::string_view version) {
  for (const char* v : kHandshakeVersions)
    if (version == v) return true;
  return false;
}

// Answers that say the request itself was wrong go out as 400, as the transport's rules ask.
http::status status_of(const json& answer) {
  // A batch's answer is an array and goes out as 200, whatever errors its elements hold.
  if (!answer.is_object()) return http::status::ok;
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return http::status::ok;
  const int code = error->value("code", 0);
  if (code == jsonrpc::kUnsupportedVersion) return http::status::bad_request;
  // These two codes give 400 only when the answer has no id member. With one, the error belongs to
  // a particular request and travels as an ordinary 200 answer.
  if (!answer.contains("id") && (code == jsonrpc::kParseError || code == jsonrpc::kInvalidRequest))
    return http::status::bad_request;
  return http::status::ok;
}

// The JSON has to stay on one line, since a raw line break would end the data field early; the
// blank line closes the event.
std::string event(const json& message) { return "event: message\ndata: " + compact_json(message) + "\n\n"; }

// What one POST's messages bring back: notifications of its calls, then the answer.
struct Exchange {
  std::deque<json> events;
  // Two levels: outer empty means no answer yet, while an outer value holding nullopt means the
  // message is finished with nothing to send back, which post turns into 202.
  std::optional<std::optional<json>> answer;
  // Weak, because the outlet's callbacks own the exchange: a call that runs on would otherwise
  // keep a finished connection alive. A wake after that does nothing.
  std::weak_ptr<HttpConnection> connection;
  void wake() {
    if (auto c = connection.lock()) c->wake();
  }
};

}  // namespace

// Held by shared_ptr: the accept, serve and refuse coroutines each keep a strong reference while
// they run, so this state can outlive the HttpServer that made it.
struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor ex, Server& s, HttpOptions o)
      : executor(ex), server(s), options(std::move(o)), acceptor(ex), sessions(options.limits.sessions) {}

  asio::any_io_executor executor;
  // Not owned: it must outlive this object, and so also the coroutines that keep this object
  // alive.
  Server& server;
  HttpOptions options;
  tcp::acceptor acceptor;
  http_admission::Listener listener;
  HttpSessionTable sessions;
  std::size_t open = 0;
  std::map<asio::ip::address, std::size_t> open_per_client;
  // Lets stop() reach the connections being served. The values are weak, so the map keeps none of
  // them alive, and the raw pointer is just the key for erasing.
  std::map<HttpConnection*, std::weak_ptr<HttpConnection>> connections;
  std::string url;

  void listen();
  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve_connection(std::shared_ptr<HttpConnection> connection, asio::ip::address client);
  asio::awaitable<void> refuse_busy(std::shared_ptr<HttpConnection> connection);
  // Reads the next request; false when the connection is over (after any answer it needed).
  asio::awaitable<bool> read_request(HttpConnection& c, http::request_parser<http::string_body>& parser);
  // Answers one request; false when the connection must close.
  asio::awaitable<bool> respond(std::shared_ptr<HttpConnection> c, Request& request);
  std::optional<Reply> admit(const Request& request) const;
  // A POST up to the point where its message goes to a session: everything checked at once.
  struct Posted {
    std::optional<Reply> refused;
    http_admission::Accepts accepts;
    json message;
    Shape shape;
    std::optional<Session> session;
    std::optional<std::string> new_session;
  };
  Posted accept_post(const Request& request);
  asio::awaitable<bool> post(std::shared_ptr<HttpConnection> c, Request& request);
  Reply remove_session(const Request& request);
  // (Replies go by reference: g++ 12 mishandles temporaries that live across a co_await.)
  asio::awaitable<bool> write(HttpConnection& c, const Reply& reply, bool keep_alive);
  asio::awaitable<bool> stream(std::shared_ptr<HttpConnection> c, Exchange& exchange, InputCalls& calls,
                               const std::optional<std::string>& new_session, bool keep_alive);
  void log_request(const Request& request, unsigned status, const std::string& session) const;
};

void HttpServer::Impl::listen() {
  error_code ec;
  // A literal address is tried first; only when that fails is the host looked up as a name.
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
  // These calls take no error code, so a failure such as a port in use throws and leaves through
  // the HttpServer constructor.
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen(asio::socket_base::max_listen_connections);
  // Read back from the socket because port 0 lets the system choose one; the URL below needs the
  // real number, not the configured 0.
  listener.port = acceptor.local_endpoint().port();
  listener.any_address = address.is_unspecified();
  // Brings a name to one form, without brackets and in lower case, so "[::1]" is stored as "::1".
  auto add = [this](std::string name) {
    if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    for (auto& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    listener.names.push_back(std::move(name));
  };
  add(options.host);
  add(address.to_string());
  if (address.is_loopback() || listener.any_address) {
    add("localhost");
    add("127.0.0.1");
    add("::1");
  }
  if (listener.any_address) add(asio::ip::host_name());
  // An IPv6 address needs brackets in a URL, or its colons could not be told from the one before
  // the port.
  const std::string shown = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
  url = "http://" + shown + ":" + std::to_string(listener.port) + std::string(kEndpoint);
}

asio::awaitable<void> HttpServer::Impl::accept_loop() {
  auto self = shared_from_this();
  for (;;) {
    error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    // Closing the acceptor aborts a pending accept. The is_open test also covers a close during
    // the pause below, when the next accept fails with a different error.
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, or a connection that died in the queue: try again shortly.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      // Without this pause an error that lasts would make the loop spin.
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    const auto client = socket.remote_endpoint(ec).address();
    if (ec) continue;
    auto connection = std::make_shared<HttpConnection>(std::move(socket));
    // Started before the limits are checked, so that the write deadline also applies to the
    // refusal sent to a connection over the limit.
    asio::co_spawn(executor, connection->watch_deadline(), asio::detached);
    if (open >= options.limits.connections || open_per_client[client] >= options.limits.connections_per_client) {
      asio::co_spawn(executor, refuse_busy(connection), asio::detached);
      continue;
    }
    // Counted here rather than in the coroutine, so the next accept already sees the new totals.
    // serve_connection takes both back when it ends.
    ++open;
    ++open_per_client[client];
    asio::co_spawn(executor, serve_connection(connection, client), asio::detached);
  }
}

// Answers without reading a request, so a connection over the limit costs no parsing. It is not in
// the counts or the connection map, hence there is nothing to give back.
asio::awaitable<void> HttpServer::Impl::refuse_busy(std::shared_ptr<HttpConnection> connection) {
  auto self = shared_from_this();
  Reply reply = refusal(http::status::service_unavailable, "Service Unavailable: too many connections");
  reply.headers.emplace_back("Retry-After", "1");
  co_await write(*connection, reply, false);
  connection->close();
}

asio::awaitable<void> HttpServer::Impl::serve_connection(std::shared_ptr<HttpConnection> c, asio::ip::address client) {
  auto self = shared_from_this();
  connections[c.get()] = c;
  for (;;) {
    // A Beast parser reads one message, so each request gets a new one. The buffer belongs to the
    // connection and keeps bytes of a following request that were read too early.
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.limits.header_bytes));
    parser.body_limit(options.limits.body_bytes);
    const bool got = co_await read_request(*c, parser);
    if (!got) break;
    Request request = parser.release();
    const bool keep = co_await respond(c, request);
    if (!keep) break;
  }
  // Both ways out of the loop lead here, so the counts raised in accept_loop are lowered once per
  // connection.
  c->close();
  connections.erase(c.get());
  --open;
  // Dropping the entry at zero keeps the map from growing with every address that ever connected.
  if (--open_per_client[client] == 0) open_per_client.erase(client);
}

asio::awaitable<bool> HttpServer::Impl::read_request(HttpConnection& c, http::request_parser<http::string_body>& parser) {
  // The first bytes may take as long as a kept-alive connection may idle...
  c.set_deadline(options.limits.idle);
  // Bytes left over from the previous read skip this wait, since the next request has already
  // begun to arrive.
  while (c.buffer.size() == 0 && !c.gone()) {
    c.start_read();
    co_await c.wait();
  }
  // A client that left or stayed idle without sending a byte gets no answer.
  if (c.buffer.size() == 0) co_return false;
  // ...the rest of the request must follow promptly.
  c.set_deadline(options.limits.request);
  error_code ec;
  co_await http::async_read(c.socket, c.buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  c.clear_deadline();
  if (!ec) co_return true;
  std::optional<Reply> reply;
  // The two size limits have their own statuses and other HTTP parse errors give 400; bad_target
  // just supplies the category those errors share. An ended stream, a message cut short or a
  // socket error sets no reply, as there is no whole request to answer.
  if (ec == http::error::body_limit) reply = refusal(http::status::payload_too_large, "Payload Too Large: the body exceeds " + std::to_string(options.limits.body_bytes) + " bytes");
  else if (ec == http::error::header_limit) reply = refusal(http::status::request_header_fields_too_large, "Request Header Fields Too Large");
  else if (ec.category() == http::make_error_code(http::error::bad_target).category() && ec != http::error::end_of_stream &&
           ec != http::error::partial_message)
    reply = refusal(http::status::bad_request, "Bad Request: malformed HTTP");
  if (reply && !c.gone()) {
    co_await write(c, *reply, false);
    // Let the answer reach a client that is still sending before the connection closes.
    error_code ignored;
    // Closing a socket with unread input can make TCP send a reset, which may discard the answer
    // before the client reads it. So the sending side is shut first, and what still arrives is
    // read and dropped until an error or the one-second deadline.
    c.socket.shutdown(tcp::socket::shutdown_send, ignored);
    c.set_deadline(std::chrono::milliseconds(1000));
    char sink[4096];
    while (!c.gone()) {
      co_await c.socket.async_read_some(asio::buffer(sink), asio::redirect_error(asio::use_awaitable, ignored));
      if (ignored) break;
    }
  }
  co_return false;
}

std::optional<Reply> HttpServer::Impl::admit(const Request& request) const {
  const std::string_view target(request.target().data(), request.target().size());
  // The query is cut off before comparing: "/mcp?x=1" matches, while "/mcp/" gets 404.
  if (target.substr(0, target.find('?')) != kEndpoint) return refusal(http::status::not_found, "Not Found");
  const auto host = header(request, "Host");
  // A web page whose domain has been rebound to this address still sends its own domain as Host,
  // so this comparison stops DNS rebinding. A missing Host is refused as well.
  if (!host || !http_admission::host_is_own(*host, listener))
    return refusal(http::status::forbidden, "Forbidden: the Host header does not name this server");
  // A request without an Origin passes, because clients other than browsers usually send none.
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
  // Admission comes before the method is looked at, so a DELETE without the right token cannot end
  // a session.
  if (auto refused = admit(request)) {
    log_request(request, static_cast<unsigned>(refused->status), "");
    const bool written = co_await write(*c, *refused, keep_alive);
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
  const bool written = co_await write(*c, reply, keep_alive);
  co_return written && keep_alive;
}

Reply HttpServer::Impl::remove_session(const Request& request) {
  const auto id = header(request, kSessionHeader);
  if (!id) return refusal(http::status::bad_request, "Bad Request: Mcp-Session-Id header is required");
  if (!sessions.erase(std::string(*id))) return refusal(http::status::not_found, "Session not found");
  return {http::status::no_content, std::nullopt, {}};
}

HttpServer::Impl::Posted HttpServer::Impl::accept_post(const Request& request) {
  // Every refusal leaves session empty, so the caller must test refused before using it. The
  // header checks come first and spare the parsing of a body that would be refused anyway.
  Posted posted;
  auto refuse = [&posted](Reply reply) -> Posted& {
    posted.refused = std::move(reply);
    return posted;
  };
  const auto content_type = header(request, "Content-Type");
  if (!content_type || !http_admission::is_json_media_type(*content_type))
    return refuse(refusal(http::status::unsupported_media_type, "Unsupported Media Type: the body must be application/json"));
  posted.accepts = http_admission::accepted_types(header(request, "Accept"));
  if (!posted.accepts.json && !posted.accepts.event_stream)
    return refuse(refusal(http::status::not_acceptable, "Not Acceptable: accept application/json or text/event-stream"));

  ParsedMessage parsed = parse_message(request.body());
  if (parsed.error) return refuse({http::status::bad_request, std::move(parsed.error), {}});
  posted.message = std::move(parsed.message);
  posted.shape = shape_of(posted.message);
  const Shape& shape = posted.shape;
  const auto version_header = header(request, kVersionHeader);
  const std::string session_header(header(request, kSessionHeader).value_or(""));

  // A handshake-free request stands alone: no session, and its headers must agree with its body.
  if (shape.envelope_version.has_value() || shape.method == "server/discover") {
    // A server/discover without a version in its _meta has nothing to compare, so its version
    // header is not checked here.
    if (version_header && shape.envelope_version && *shape.envelope_version != *version_header)
      return refuse(refusal(http::status::bad_request, "Header mismatch: MCP-Protocol-Version differs from the request's _meta",
                            jsonrpc::kHeaderMismatch, shape.id));
    // A body without a string method also differs from the header, since an empty optional equals
    // no value.
    if (const auto method = header(request, kMethodHeader); method && shape.method != *method)
      return refuse(refusal(http::status::bad_request, "Header mismatch: Mcp-Method differs from the request's method",
                            jsonrpc::kHeaderMismatch, shape.id));
    // This session is not entered in the table and no id is returned for it, so later requests
    // cannot refer to it.
    posted.session = server.open_session();
    return posted;
  }
  if (version_header && !is_handshake_version(*version_header)) {
    // This revision is known but has to be named in the body too, so the client hears of a header
    // mismatch rather than an unsupported version.
    if (*version_header == kHandshakeFreeVersion)
      return refuse(refusal(http::status::bad_request, "Header mismatch: MCP-Protocol-Version names a revision the request's _meta does not",
                            jsonrpc::kHeaderMismatch, shape.id));
    return refuse(refusal(http::status::bad_request, "Bad Request: Unsupported protocol version", jsonrpc::kUnsupportedVersion, shape.id));
  }
  // An initialize gets a new session even if it carries a session header, which is ignored here.
  if (shape.initialize) {
    posted.new_session = sessions.create(server);
    if (!posted.new_session) return refuse(refusal(http::status::service_unavailable, "Service Unavailable: too many sessions"));
    // Dereferenced without a test because the id was created just above, with no suspension in
    // between.
    posted.session = *sessions.find(*posted.new_session);
    return posted;
  }
  if (session_header.empty()) return refuse(refusal(http::status::bad_request, "Bad Request: Mcp-Session-Id header is required"));
  Session* known = sessions.find(session_header);
  if (!known) return refuse(refusal(http::status::not_found, "Session not found"));
  const auto negotiated = known->protocol_version();
  // The comparison is skipped while the session has no negotiated version, or when the client
  // sends no header.
  if (version_header && negotiated && *negotiated != *version_header)
    return refuse(refusal(http::status::bad_request, "Bad Request: MCP-Protocol-Version differs from the session's"));
  // A copy rather than the table's pointer: post suspends while it waits, and a DELETE on another
  // connection may erase the entry meanwhile.
  posted.session = *known;
  return posted;
}

asio::awaitable<bool> HttpServer::Impl::post(std::shared_ptr<HttpConnection> c, Request& request) {
  const bool keep_alive = request.keep_alive();
  const std::string session_header(header(request, kSessionHeader).value_or(""));
  Posted posted = accept_post(request);
  if (posted.refused) {
    log_request(request, static_cast<unsigned>(posted.refused->status), session_header);
    const bool written = co_await write(*c, *posted.refused, keep_alive);
    co_return written && keep_alive;
  }
  const Shape& shape = posted.shape;
  auto exchange = std::make_shared<Exchange>();
  exchange->connection = c;
  // A client that accepts both types gets a stream only if a request carries a progress token,
  // otherwise plain JSON. One that accepts event streams alone gets a stream for any request, and
  // a POST without requests is not streamed at all.
  const bool streamed = shape.has_request && ((shape.wants_progress && posted.accepts.event_stream) || !posted.accepts.json);
  Outlet outlet;
  // Without a stream notify stays unset, as a single JSON body has no room for notifications.
  if (streamed)
    outlet.notify = [exchange](const json& m) {
      exchange->events.push_back(m);
      exchange->wake();
    };
  // The callbacks share ownership of the exchange, so a call that finishes after this coroutine
  // has ended still writes to a living object.
  outlet.deliver = [exchange](std::optional<json> answer) {
    exchange->answer = std::move(answer);
    exchange->wake();
  };
  // An answer delivered before handle returns is not lost: both waiting paths look at the exchange
  // before they wait.
  InputCalls calls = posted.session->handle(posted.message, std::move(outlet));
  const std::string logged_session = posted.new_session.value_or(session_header);
  if (streamed) {
    // Logged before the stream starts, because its head fixes the status at 200 whatever the
    // answer turns out to be.
    log_request(request, 200, logged_session);
    const bool kept = co_await stream(c, *exchange, calls, posted.new_session, keep_alive);
    co_return kept;
  }
  while (!exchange->answer) {
    if (c->gone()) {
      // The client left: its calls end, and nobody is left to answer.
      calls.cancel();
      co_return false;
    }
    // A read stays pending while the call works, since otherwise a client that hangs up would go
    // unnoticed. An answer ends the same wait through wake().
    c->start_read();
    co_await c->wait();
  }
  Reply reply;
  if (*exchange->answer) {
    // The status must be worked out before the next line moves the answer away.
    reply.status = status_of(**exchange->answer);
    reply.body = std::move(**exchange->answer);
  } else {
    reply.status = http::status::accepted;
  }
  // The client has to send this id with its later requests; accept_post refuses them without it.
  if (posted.new_session) reply.headers.emplace_back(kSessionHeader, *posted.new_session);
  log_request(request, static_cast<unsigned>(reply.status), logged_session);
  const bool written = co_await write(*c, reply, keep_alive);
  co_return written && keep_alive;
}

asio::awaitable<bool> HttpServer::Impl::stream(std::shared_ptr<HttpConnection> c, Exchange& exchange, InputCalls& calls,
                                               const std::optional<std::string>& new_session, bool keep_alive) {
  // The 11 is Beast's notation for HTTP/1.1.
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-cache");
  if (new_session) head.set(kSessionHeader, *new_session);
  head.keep_alive(keep_alive);
  // The length is unknown when the head leaves, so the body goes in chunks, which also lets the
  // connection be used again afterwards.
  head.chunked(true);
  http::response_serializer<http::empty_body> serializer(head);
  error_code ec;
  c->set_deadline(options.limits.write);
  co_await http::async_write_header(c->socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
  c->clear_deadline();
  for (;;) {
    // Reached after the head and after every chunk but the last, so a failed write or a departed
    // client ends the calls instead of letting them run for nobody.
    if (ec || c->gone()) {
      calls.cancel();
      co_return false;
    }
    // Everything queued goes into one chunk, notifications before the answer. Events that arrive
    // during the write wait for the next round.
    if (!exchange.events.empty() || exchange.answer) {
      std::string text;
      while (!exchange.events.empty()) {
        text += event(exchange.events.front());
        exchange.events.pop_front();
      }
      // Fixed before the write suspends: an answer that arrives during the write is not in this
      // text and must not end the stream yet.
      const bool last = exchange.answer.has_value();
      if (last && *exchange.answer) text += event(**exchange.answer);
      c->set_deadline(options.limits.write);
      if (last) {
        co_await asio::async_write(c->socket, http::make_chunk(asio::buffer(text)), asio::redirect_error(asio::use_awaitable, ec));
        // The zero-length chunk marks the end of the body; without it the client would go on
        // waiting on a kept-alive connection.
        if (!ec) co_await asio::async_write(c->socket, http::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
      } else {
        co_await asio::async_write(c->socket, http::make_chunk(asio::buffer(text)), asio::redirect_error(asio::use_awaitable, ec));
      }
      c->clear_deadline();
      // No cancel here even if the write failed, because the answer is already in.
      if (last) co_return !ec && keep_alive;
      continue;
    }
    c->start_read();
    co_await c->wait();
  }
}

asio::awaitable<bool> HttpServer::Impl::write(HttpConnection& c, const Reply& reply, bool keep_alive) {
  http::response<http::string_body> response{reply.status, 11};
  for (const auto& [name, value] : reply.headers) response.set(name, value);
  if (reply.body) {
    response.set(http::field::content_type, "application/json");
    response.body() = compact_json(*reply.body);
  }
  response.keep_alive(keep_alive);
  if (reply.status != http::status::no_content) response.prepare_payload();  // 204 has no length
  error_code ec;
  // Bounds the time a client that does not read can hold up this coroutine.
  c.set_deadline(options.limits.write);
  co_await http::async_write(c.socket, response, asio::redirect_error(asio::use_awaitable, ec));
  c.clear_deadline();
  co_return !ec;
}

void HttpServer::Impl::log_request(const Request& request, unsigned status, const std::string& session) const {
  if (!options.debug) return;
  // A method Beast does not know is text of the client's choosing, so at most 16 characters of it
  // are logged.
  json fields = {{"method", std::string(request.method_string().substr(0, 16))}, {"status", status}};
  // Enough of a session id to tell sessions apart in the log, never enough to use one.
  if (!session.empty()) fields["session"] = session.substr(0, 8) + "...";
  options.debug("HTTP request", fields);
}

bool parse_listen_address(std::string_view text, HttpOptions& options) {
  std::string_view port = text;
  std::string host = "127.0.0.1";
  // The last colon separates the port: "[::1]:8080" gives host ::1 and port 8080, and "8080" alone
  // keeps 127.0.0.1. ":8080" is refused for its empty host, "::1" for its missing brackets.
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    std::string_view name = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    else if (name.find(':') != std::string_view::npos) return false;  // an IPv6 address needs brackets
    if (name.empty()) return false;
    host = std::string(name);
  }
  // Digits alone keep stoul from throwing, and five of them cannot overflow it. 99999 still passes
  // here and fails the range check below; 0 is accepted.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
  const unsigned long number = std::stoul(std::string(port));
  if (number > 65535) return false;
  // The options are changed only after every check has passed, so a false result leaves them as
  // they were.
  options.host = std::move(host);
  options.port = static_cast<unsigned short>(number);
  return true;
}

HttpServer::HttpServer(asio::any_io_executor executor, Server& server, HttpOptions options)
    : impl_(std::make_shared<Impl>(executor, server, std::move(options))) {
  // The socket is listening once the constructor returns, so url() is valid before serve() runs.
  impl_->listen();
  if (impl_->options.info) impl_->options.info("Serving MCP over HTTP", {{"url", impl_->url}});
}

HttpServer::~HttpServer() { stop(); }

std::string HttpServer::url() const { return impl_->url; }

// Returns once the acceptor is closed; connections already accepted run in coroutines of their own
// and are not waited for.
asio::awaitable<void> HttpServer::serve() { co_await impl_->accept_loop(); }

// Runs again from the destructor after an explicit stop, where closing a closed acceptor has no
// effect.
void HttpServer::stop() {
  error_code ec;
  impl_->acceptor.close(ec);
  impl_->sessions.clear();
  // Entries are not erased here: each serve_connection removes its own as it ends, after this loop
  // is done with the map.
  for (auto& [raw, weak] : impl_->connections)
    if (auto c = weak.lock()) c->close();
}

}  // namespace kavro::mcp
