// Where a URL points: scheme, host, port, path and query; an address needs no resolver.
#include <boost/url/parse.hpp>

#include "http_client/http_parts.hpp"

namespace kavro::http_parts {

namespace asio = boost::asio;

Target parse_target(const std::string& url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) throw HttpFailure(HttpFailure::Kind::Other, "Invalid URL: " + url);
  const auto& u = *parsed;
  Target t;
  const std::string scheme = u.scheme();
  if (scheme != "http" && scheme != "https")
    throw HttpFailure(HttpFailure::Kind::Other, "Unsupported URL scheme: " + url);
  t.tls = scheme == "https";
  t.host = u.encoded_host_address().decode();
  if (!t.host.empty() && t.host.front() == '[') t.host = t.host.substr(1, t.host.size() - 2);
  if (t.host.empty()) throw HttpFailure(HttpFailure::Kind::Other, "Invalid URL (no host): " + url);
  t.port = u.has_port() && !u.port().empty() ? std::string(u.port()) : (t.tls ? "443" : "80");
  t.path = std::string(u.encoded_path());
  if (t.path.empty()) t.path = "/";
  if (u.has_query()) t.path += "?" + std::string(u.encoded_query());
  return t;
}

// Addresses and "localhost" need no resolver: the resolver's hand-off to its own thread costs
// more than a whole loopback exchange.
std::optional<std::vector<tcp::endpoint>> literal_endpoints(const Target& target) {
  unsigned long port = 0;
  try {
    port = std::stoul(target.port);
  } catch (...) {
    return std::nullopt;
  }
  if (port > 65535) return std::nullopt;
  const auto p = static_cast<unsigned short>(port);
  if (target.host == "localhost")
    return std::vector<tcp::endpoint>{{asio::ip::make_address_v4("127.0.0.1"), p},
                                      {asio::ip::make_address_v6("::1"), p}};
  boost::system::error_code ec;
  auto address = asio::ip::make_address(target.host, ec);
  if (ec) return std::nullopt;
  return std::vector<tcp::endpoint>{{address, p}};
}

}  // namespace kavro::http_parts
