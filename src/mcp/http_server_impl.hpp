#pragma once
// The HTTP transport's insides, shared by its two files: http_transport.cpp (listening,
// connections, the checks every request passes) and http_post.cpp (a POST's messages, answered
// as JSON or as an event stream).
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http.hpp>
#include <deque>
#include <map>

#include "mcp/http_admission.hpp"
#include "mcp/http_connection.hpp"
#include "mcp/http_session_table.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/jsonrpc.hpp"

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

// A plain answer of the transport itself.
struct Reply {
  http::status status = http::status::ok;
  std::optional<json> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

inline Reply refusal(http::status status, std::string message, int code = jsonrpc::kTransportRefusal,
                    const std::optional<json>& id = std::nullopt) {
  return {status, jsonrpc::error_response(id, code, std::move(message)), {}};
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
  std::optional<std::optional<json>> answer;
  std::weak_ptr<HttpConnection> connection;
  void wake() {
    if (auto c = connection.lock()) c->wake();
  }
};

}  // namespace http_detail

using namespace http_detail;

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(asio::any_io_executor ex, Server& s, HttpOptions o)
      : executor(ex), server(s), options(std::move(o)), acceptor(ex), sessions(options.limits.sessions) {}

  asio::any_io_executor executor;
  Server& server;
  HttpOptions options;
  tcp::acceptor acceptor;
  http_admission::Listener listener;
  HttpSessionTable sessions;
  std::size_t open = 0;
  std::map<asio::ip::address, std::size_t> open_per_client;
  std::map<HttpConnection*, std::weak_ptr<HttpConnection>> connections;
  std::string url;

  void listen();
  asio::awaitable<void> accept_loop();
  // Whether a new connection of this client fits the limits, once the longest idle connection
  // that stands in the way (if any) is closed.
  bool make_room(const asio::ip::address& client);
  void count(HttpConnection& c);
  void release(HttpConnection& c);
  asio::awaitable<void> serve_connection(std::shared_ptr<HttpConnection> connection);
  asio::awaitable<void> refuse_busy(std::shared_ptr<HttpConnection> connection);
  // Reads the next request, whose first byte may take `wait`; false when the connection is over
  // (after any answer it needed).
  asio::awaitable<bool> read_request(HttpConnection& c, http::request_parser<http::string_body>& parser,
                                     std::chrono::milliseconds wait);
  // A refusal of a request that cannot be read on (its framing or size), sent before the
  // connection closes.
  asio::awaitable<void> refuse_and_close(HttpConnection& c, const Reply& reply);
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
  // `head_only`: the answer to HEAD, its head without the body.
  asio::awaitable<bool> write(HttpConnection& c, const Reply& reply, bool keep_alive, bool head_only = false);
  // An event stream: chunked, or for an HTTP/1.0 client (`close_delimited`) ended by closing.
  asio::awaitable<bool> stream(std::shared_ptr<HttpConnection> c, Exchange& exchange, InputCalls& calls,
                               const std::optional<std::string>& new_session, bool keep_alive,
                               bool close_delimited);
  void log_request(const Request& request, unsigned status, const std::string& session) const;
};

}  // namespace kavro::mcp
