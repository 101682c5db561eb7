// What a networking error means for the caller: a connection that failed, a time limit that ran
// out, or something else (TLS, a malformed answer, a body over the limit).
#include <boost/beast/http/error.hpp>

#include "http_client/http_parts.hpp"
#include "platform/sockets.hpp"

namespace kavro::http_parts {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// The order of the tests matters: single codes come before whole categories. asio's eof, for
// example, is in the misc category and would otherwise get the general connection text. Call it
// only with an error set, since a default error_code has the system category and would come back
// as a Connection failure.
HttpFailure failure_from(const boost::system::error_code& ec, const std::string& where) {
  if (ec == beast::error::timeout || ec == asio::error::timed_out)
    return HttpFailure(HttpFailure::Kind::Timeout, where + ": " + socket_failure_text(ec));
  if (ec == http::error::body_limit)
    return HttpFailure(HttpFailure::Kind::Other, "Response body exceeds the size limit");
  // The Connection kind lets connect_and_exchange replace a stale kept-alive connection, provided
  // no header was seen.
  if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
      ec == asio::error::eof)
    return HttpFailure(HttpFailure::Kind::Connection, "Server disconnected");
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == asio::ssl::error::get_stream_category())
    return HttpFailure(HttpFailure::Kind::Other, "TLS error: " + ec.message());
  // bad_version serves only to obtain the category; the test matches every HTTP parsing code not
  // handled above.
  if (ec.category() == http::make_error_code(http::error::bad_version).category())
    return HttpFailure(HttpFailure::Kind::Other, "Malformed HTTP answer: " + ec.message());
  if (ec.category() == asio::error::get_netdb_category() ||
      ec.category() == asio::error::get_addrinfo_category() ||
      ec.category() == boost::system::system_category() ||
      ec.category() == boost::system::generic_category() ||
      ec.category() == asio::error::get_misc_category())
    return HttpFailure(HttpFailure::Kind::Connection, where + ": " + socket_failure_text(ec));
  return HttpFailure(HttpFailure::Kind::Other, where + ": " + ec.message());
}

}  // namespace kavro::http_parts
