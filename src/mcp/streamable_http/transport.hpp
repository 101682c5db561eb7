#pragma once
// MCP over Streamable HTTP: one endpoint, /mcp, served to many clients at once. Each client of a
// handshake revision gets a session (Mcp-Session-Id); handshake-free requests need none.
// Beast stays inside the .cpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "mcp/endpoint.hpp"
#include "mcp/json.hpp"
#include "mcp/mcp_server.hpp"

namespace kavro::mcp {

// What a connection may take. The defaults are what the server runs with.
struct HttpLimits {
  std::size_t body_bytes = 4 * 1024 * 1024;              // larger bodies get 413
  std::size_t header_bytes = 16 * 1024;                  // larger heads get 431
  std::chrono::milliseconds first_byte{5'000};          // a new connection waiting for its first request
  std::chrono::milliseconds idle{60'000};               // a kept-alive connection waiting for a request
  std::chrono::milliseconds request{10'000};            // a request's head and body, from its first byte
  std::chrono::milliseconds write{30'000};              // each write of an answer
  // Open at once, of all clients and of one address; at either limit the longest idle connection
  // (no request in progress) is closed to make room before a new one is refused.
  std::size_t connections = 256;
  std::size_t connections_per_client = 32;
  std::size_t sessions = 1024;                          // the least recently used idle one makes room
};

struct HttpOptions {
  std::string host = "127.0.0.1";
  unsigned short port = 0;                              // 0: any free port
  std::optional<std::string> bearer_token;              // when set, every request must carry it
  HttpLimits limits;
  using LogSink = std::function<void(const std::string& message, const json& fields)>;
  LogSink info;   // the listener's address
  LogSink debug;  // one line per request: method, status, a session id's first characters
};

// The listener cannot be set up as asked (an address that does not resolve, a non-loopback
// address without a token); the text says why.
class HttpSetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class HttpTokenRequired : public HttpSetupError {
 public:
  using HttpSetupError::HttpSetupError;
};

// "[HOST:]PORT" (HOST may be a bracketed IPv6 address; it defaults to 127.0.0.1) into options.
bool parse_listen_address(std::string_view text, HttpOptions& options);

class HttpServer final : public Endpoint {
 public:
  // Resolves the host, binds and listens; throws HttpSetupError or the socket's failure.
  HttpServer(boost::asio::any_io_executor executor, Server& server, HttpOptions options);
  ~HttpServer() override;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // The endpoint's address, for example http://127.0.0.1:40123/mcp.
  std::string url() const;
  // Accepts connections until stop().
  boost::asio::awaitable<void> serve() override;
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace kavro::mcp
