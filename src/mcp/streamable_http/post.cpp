// A POST to the endpoint: its checks, then its messages handed to a session and the answer
// sent back as JSON, or as an event stream when progress is asked for.
#include <boost/asio/write.hpp>

#include "mcp/streamable_http/server_impl.hpp"

namespace kavro::mcp {

using namespace http_detail;

using error_code = boost::system::error_code;

namespace {

// What the transport's rules look at, from the heads the message was read into.
Shape shape_of(const Incoming& input) {
  Shape shape;
  for (const MessageHead& head : input.heads())
    if (head.is_request()) {
      shape.has_request = true;
      if (head.progress_token) shape.wants_progress = true;
    }
  if (input.is_batch()) return shape;
  const MessageHead& head = input.heads().front();
  if (head.method) shape.method = *head.method;
  shape.id = head.id;
  shape.initialize = shape.has_request && shape.method == "initialize";
  if (head.meta_version) shape.envelope_version = *head.meta_version;
  return shape;
}

// Answers that say the request itself was wrong go out as 400, as the transport's rules ask.
http::status status_of(const Outgoing& outgoing) {
  // The handshake-free revision's own statuses (a refused request, a method it does not have).
  if (outgoing.http_status != 0) return static_cast<http::status>(outgoing.http_status);
  const json& answer = outgoing.message;
  if (!answer.is_object()) return http::status::ok;
  const auto error = answer.find("error");
  if (error == answer.end() || !error->is_object()) return http::status::ok;
  const int code = error->value("code", 0);
  if (code == jsonrpc::kUnsupportedVersion) return http::status::bad_request;
  if (!answer.contains("id") && (code == jsonrpc::kParseError || code == jsonrpc::kInvalidRequest))
    return http::status::bad_request;
  return http::status::ok;
}

// One event of the stream.
void add_event(Wire& text, const Outgoing& message) {
  for (SharedText& piece : to_wire(message, "event: message\ndata: ", "\n\n").pieces) text.add(std::move(piece));
}

// Where a request names what the Mcp-Name header mirrors (params.name, or params.uri), if it does.
std::optional<std::string> named_target(const MessageHead& head) {
  if (!head.method || !head.params || !head.params->is_object()) return std::nullopt;
  const char* member = *head.method == "resources/read" ? "uri"
                       : *head.method == "tools/call" || *head.method == "prompts/get" ? "name" : nullptr;
  if (!member) return std::nullopt;
  const auto value = head.params->find(member);
  if (value == head.params->end() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Why the handshake-free revision refuses a request before it is read on: its _meta lacks the
// revision, or a header it requires is missing or disagrees with the body (RFC 9110 trims the
// spaces around a value; a value is compared as it is, letter case included). A notification
// is held to the headers it sends.
std::optional<Reply> handshake_free_refusal(const Request& request, const Incoming& input) {
  const MessageHead& head = input.heads().front();
  const std::optional<json>& id = head.id;
  const auto mismatch = [&id](const std::string& what) {
    return refusal(http::status::bad_request, "Header mismatch: " + what, jsonrpc::kHeaderMismatch, id);
  };
  const auto version = header(request, kVersionHeader);
  const auto method = header(request, kMethodHeader);
  if (head.is_request()) {
    if (!head.meta_version)
      return refusal(http::status::bad_request, std::string("Invalid params: _meta lacks ") + kMetaVersion,
                     jsonrpc::kInvalidParams, id);
    // (A revision the server does not speak is answered with those it does, whatever the headers.)
    if (*head.meta_version == kHandshakeFreeVersion && !version) return mismatch("MCP-Protocol-Version is missing");
    if (*head.meta_version == kHandshakeFreeVersion && !method) return mismatch("Mcp-Method is missing");
  }
  if (version && head.meta_version && *head.meta_version != *version)
    return mismatch("MCP-Protocol-Version differs from the request's _meta");
  if (method && (!head.method || *head.method != *method)) return mismatch("Mcp-Method differs from the request's method");
  if (const auto target = named_target(head); target && head.is_request()) {
    const auto name = header(request, kNameHeader);
    if (!name) return mismatch("Mcp-Name is missing");
    if (http_admission::mirrored_value(*name) != *target)
      return mismatch(std::string("Mcp-Name differs from the request's params.") + (*head.method == "resources/read" ? "uri" : "name"));
  }
  return std::nullopt;
}

}  // namespace

HttpServer::Impl::Posted HttpServer::Impl::accept_post(const Request& request) {
  Posted posted;
  auto refuse = [&posted](Reply reply) -> Posted {
    posted.refused = std::move(reply);
    return std::move(posted);
  };
  const auto content_type = header(request, "Content-Type");
  if (!content_type || !http_admission::is_json_media_type(*content_type))
    return refuse(refusal(http::status::unsupported_media_type, "Unsupported Media Type: the body must be application/json"));
  posted.accepts = http_admission::accepted_types(header(request, "Accept"));
  if (!posted.accepts.json && !posted.accepts.event_stream)
    return refuse(refusal(http::status::not_acceptable, "Not Acceptable: accept application/json or text/event-stream"));

  ParsedMessage parsed = parse_message(request.body());
  if (parsed.error) return refuse({http::status::bad_request, std::move(parsed.error), {}});
  posted.input.emplace(std::move(parsed.message), request.body().size());
  posted.shape = shape_of(*posted.input);
  const Shape& shape = posted.shape;
  const auto version_header = header(request, kVersionHeader);
  const std::string session_header(header(request, kSessionHeader).value_or(""));

  // A handshake-free request stands alone: no session, and its headers must agree with its body.
  // (A handshake revision named in _meta changes nothing, as over stdio: that client has a session.)
  const bool names_handshake_revision = shape.envelope_version && shape.envelope_version->is_string() &&
                                        is_handshake_version(shape.envelope_version->get_ref<const std::string&>());
  if ((shape.envelope_version && !names_handshake_revision) || shape.method == "server/discover" ||
      (version_header == kHandshakeFreeVersion && !posted.input->is_batch())) {
    if (auto refused = handshake_free_refusal(request, *posted.input)) return refuse(std::move(*refused));
    posted.session = server.open_session();
    return posted;
  }
  if (version_header && !is_handshake_version(*version_header)) {
    if (*version_header == kHandshakeFreeVersion)
      return refuse(refusal(http::status::bad_request, "Header mismatch: MCP-Protocol-Version names a revision the request's _meta does not",
                            jsonrpc::kHeaderMismatch, shape.id));
    return refuse(refusal(http::status::bad_request, "Bad Request: Unsupported protocol version", jsonrpc::kUnsupportedVersion, shape.id));
  }
  if (shape.initialize) {
    posted.new_session = sessions.create(server);
    if (!posted.new_session) return refuse(refusal(http::status::service_unavailable, "Service Unavailable: too many sessions"));
    posted.session = *sessions.find(*posted.new_session);
    return posted;
  }
  if (session_header.empty()) return refuse(refusal(http::status::bad_request, "Bad Request: Mcp-Session-Id header is required"));
  Session* known = sessions.find(session_header);
  if (!known) return refuse(refusal(http::status::not_found, "Session not found"));
  // Any revision the server speaks may stand in the header (the transport refuses only an invalid
  // or unsupported one); the session keeps the revision it negotiated.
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
  const bool streamed = shape.has_request && ((shape.wants_progress && posted.accepts.event_stream) || !posted.accepts.json);
  Outlet outlet;
  if (streamed)
    outlet.notify = [exchange](const json& m) {
      exchange->events.push_back(m);
      exchange->wake();
    };
  outlet.deliver = [exchange](std::optional<Outgoing> answer) {
    exchange->answer = std::move(answer);
    exchange->wake();
  };
  InputCalls calls = posted.session->handle(*posted.input, std::move(outlet));
  const std::string logged_session = posted.new_session.value_or(session_header);
  if (streamed) {
    log_request(request, 200, logged_session);
    // HTTP/1.0 has no chunked coding: the stream ends where the connection does.
    const bool close_delimited = request.version() < 11;
    const bool kept = co_await stream(c, *exchange, calls, posted.new_session, keep_alive && !close_delimited,
                                      close_delimited);
    co_return kept;
  }
  while (!exchange->answer) {
    if (c->gone()) {
      // The client left: its calls end, and nobody is left to answer.
      calls.cancel();
      co_return false;
    }
    c->start_read();
    co_await c->wait();
  }
  Reply reply;
  if (*exchange->answer) {
    reply.status = status_of(**exchange->answer);
    reply.body = std::move(**exchange->answer);
    exchange->answer->reset();
  } else {
    reply.status = http::status::accepted;
  }
  if (posted.new_session) reply.headers.emplace_back(kSessionHeader, *posted.new_session);
  log_request(request, static_cast<unsigned>(reply.status), logged_session);
  const bool written = co_await write(*c, reply, keep_alive);
  co_return written && keep_alive;
}

asio::awaitable<bool> HttpServer::Impl::stream(std::shared_ptr<HttpConnection> c, Exchange& exchange, InputCalls& calls,
                                               const std::optional<std::string>& new_session, bool keep_alive,
                                               bool close_delimited) {
  http::response<http::empty_body> head{http::status::ok, 11};
  head.set(http::field::content_type, "text/event-stream");
  head.set(http::field::cache_control, "no-cache");
  if (new_session) head.set(kSessionHeader, *new_session);
  head.keep_alive(keep_alive);
  head.chunked(!close_delimited);
  http::response_serializer<http::empty_body> serializer(head);
  error_code ec;
  c->set_deadline(options.limits.write);
  co_await http::async_write_header(c->socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
  c->clear_deadline();
  for (;;) {
    if (ec || c->gone()) {
      calls.cancel();
      co_return false;
    }
    if (!exchange.events.empty() || exchange.answer) {
      Wire text;
      while (!exchange.events.empty()) {
        add_event(text, exchange.events.front());
        exchange.events.pop_front();
      }
      const bool last = exchange.answer.has_value();
      if (last && *exchange.answer) add_event(text, **exchange.answer);
      if (last) exchange.answer->reset();  // what is written is held by the text alone
      const std::vector<asio::const_buffer> buffers = buffers_of(text);
      c->set_deadline(options.limits.write);
      if (close_delimited) {
        co_await asio::async_write(c->socket, buffers, in_slices, asio::redirect_error(asio::use_awaitable, ec));
      } else {
        co_await asio::async_write(c->socket, http::make_chunk(buffers), in_slices, asio::redirect_error(asio::use_awaitable, ec));
        if (!ec && last) co_await asio::async_write(c->socket, http::make_chunk_last(), asio::redirect_error(asio::use_awaitable, ec));
      }
      c->clear_deadline();
      if (last) co_return !ec && keep_alive;
      continue;
    }
    c->start_read();
    co_await c->wait();
  }
}

}  // namespace kavro::mcp
