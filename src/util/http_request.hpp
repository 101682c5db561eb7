#pragma once
// One HTTP/1.1 exchange over a fresh connection (plain or TLS), with an overall time limit,
// a connect limit and a per-read limit. Heavy headers stay in the .cpp.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kavro {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // absolute http:// or https:// URL, query included
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::chrono::milliseconds overall_limit{5000};
  std::chrono::milliseconds connect_limit{10000};
  std::chrono::milliseconds read_limit{30000};
  std::size_t body_limit = 16u * 1024 * 1024;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::optional<std::string> content_type;
  std::string body;
};

// Why an exchange failed; the text names the cause (it may be empty for a bare time-out).
class HttpFailure : public std::runtime_error {
 public:
  enum class Kind {
    Connection,  // not connected, or the operating system reported an error on the connection
    Timeout,     // one of the time limits ran out
    Other,       // anything else: a malformed answer, a body over the limit, a bad URL
  };
  HttpFailure(Kind kind, const std::string& text) : std::runtime_error(text), kind(kind) {}
  Kind kind;
};

// Throws HttpFailure; cancellation of the caller passes through as operation_aborted.
boost::asio::awaitable<HttpResponse> perform_http_request(const HttpRequest& request);

}  // namespace kavro
