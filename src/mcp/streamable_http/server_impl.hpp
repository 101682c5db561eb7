#pragma once
// The HTTP transport's insides, shared by its two files: transport.cpp (listening,
// connections, the checks every request passes) and post.cpp (a POST's messages, answered
// as JSON or as an event stream).
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <map>

#include "mcp/streamable_http/admission.hpp"
#include "mcp/streamable_http/connection.hpp"
#include "mcp/streamable_http/session_table.hpp"
#include "mcp/streamable_http/transport.hpp"
#include "mcp/jsonrpc.hpp"
#include "mcp/message_parsing.hpp"
#include "mcp/revisions.hpp"

namespace kavro::mcp {

namespace http_detail {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

inline constexpr std::string_view kEndpoint = "/mcp";
inline constexpr const char* kSessionHeader = "Mcp-Session-Id";
inline constexpr const char* kVersionHeader = "MCP-Protocol-Version";
inline constexpr const char* kMethodHeader = "Mcp-Method";
inline constexpr const char* kNameHeader = "Mcp-Name";

// A plain answer of the transport itself.
struct Reply {
  http::status status = http::status::ok;
  std::optional<Outgoing> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline Reply refusal(http::status status, std::string message, int code = jsonrpc::kTransportRefusal,
                    const std::optional<json>& id = std::nullopt) {
  return {status, Outgoing(jsonrpc::error_response(id, code, std::move(message))), {}};
}

// How much of an answer one send may carry: to a client on the same machine that reads as fast,
// one send of tens of megabytes copies them all while the event loop waits.
inline std::size_t in_slices(const boost::system::error_code& failed, std::size_t) { return failed ? 0 : 256 * 1024; }

// The pieces of a text as one sequence to write.
inline std::vector<asio::const_buffer> buffers_of(const Wire& text) {
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(text.pieces.size());
  for (const SharedText& piece : text.pieces) buffers.push_back(asio::buffer(*piece));
  return buffers;
}

inline std::optional<std::string_view> header(const Request& request, std::string_view name) {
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

// What one POST's messages bring back: notifications of its calls, then the answer.
struct Exchange {
  std::deque<json> events;
  std::optional<std::optional<Outgoing>> answer;
  std::weak_ptr<HttpConnection> connection;
  void wake() {
    if (auto c = connection.lock()) c->wake();
  }
};

}  // namespace http_detail

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  using Request = http_detail::Request;
  using Reply = http_detail::Reply;
  using Shape = http_detail::Shape;
  using Exchange = http_detail::Exchange;
  using Parser = http_detail::http::request_parser<http_detail::http::string_body>;
  using Executor = http_detail::asio::any_io_executor;
  using Address = http_detail::asio::ip::address;
  template <class T>
  using Awaitable = http_detail::asio::awaitable<T>;

  Impl(Executor ex, Server& s, HttpOptions o)
      : executor(ex), server(s), options(std::move(o)), acceptor(ex), sessions(options.limits.sessions) {}

  Executor executor;
  Server& server;
  HttpOptions options;
  http_detail::tcp::acceptor acceptor;
  http_admission::Listener listener;
  HttpSessionTable sessions;
  std::size_t open = 0;
  std::map<Address, std::size_t> open_per_client;
  std::map<HttpConnection*, std::weak_ptr<HttpConnection>> connections;
  std::string url;

  void listen();
  Awaitable<void> accept_loop();
  // Whether a new connection of this client fits the limits, once the longest idle connection
  // that stands in the way (if any) is closed.
  bool make_room(const Address& client);
  void count(HttpConnection& c);
  void release(HttpConnection& c);
  Awaitable<void> serve_connection(std::shared_ptr<HttpConnection> connection);
  Awaitable<void> refuse_busy(std::shared_ptr<HttpConnection> connection);
  // Reads the next request, whose first byte may take `wait`; false when the connection is over
  // (after any answer it needed).
  Awaitable<bool> read_request(HttpConnection& c, Parser& parser,
                                     std::chrono::milliseconds wait);
  // A refusal of a request that cannot be read on (its framing or size), sent before the
  // connection closes.
  Awaitable<void> refuse_and_close(HttpConnection& c, const Reply& reply);
  // Answers one request; false when the connection must close.
  Awaitable<bool> respond(std::shared_ptr<HttpConnection> c, Request& request);
  std::optional<Reply> admit(const Request& request) const;
  // A POST up to the point where its message goes to a session: everything checked at once.
  struct Posted {
    std::optional<Reply> refused;
    http_admission::Accepts accepts;
    std::optional<Incoming> input;  // the posted message, its heads read once
    Shape shape;
    std::optional<Session> session;
    std::optional<std::string> new_session;
  };
  Posted accept_post(const Request& request);
  Awaitable<bool> post(std::shared_ptr<HttpConnection> c, Request& request);
  Reply remove_session(const Request& request);
  // (Replies go by reference: g++ 12 mishandles temporaries that live across a co_await.)
  // `head_only`: the answer to HEAD, its head without the body.
  Awaitable<bool> write(HttpConnection& c, const Reply& reply, bool keep_alive, bool head_only = false);
  // An event stream: chunked, or for an HTTP/1.0 client (`close_delimited`) ended by closing.
  Awaitable<bool> stream(std::shared_ptr<HttpConnection> c, Exchange& exchange, InputCalls& calls,
                               const std::optional<std::string>& new_session, bool keep_alive,
                               bool close_delimited);
  void log_request(const Request& request, unsigned status, const std::string& session) const;
};

}  // namespace kavro::mcp
