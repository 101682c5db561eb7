/*
 * Cuts header values and the request target into parts and compares them with a Listener's names
 * and port. host_is_own and origin_is_allowed both use split_authority, but only the first checks
 * the port and accepts address literals on a wildcard listener. Parsed names are lowered and then
 * compared exactly, so the names in a Listener must be lower case without brackets, as add_name
 * stores them. Views returned here point into the caller's text, which must outlive them.
 */
#include "mcp/streamable_http/admission.hpp"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <cctype>

namespace kavro::mcp::http_admission {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 127 can be.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "name", "name:port", "[v6]" or "[v6]:port" into the name (brackets dropped) and the port text.
bool split_authority(std::string_view authority, std::string& name, std::string_view& port) {
  port = {};
  if (authority.empty()) return false;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    name = lower(authority.substr(1, close - 1));
    const auto rest = authority.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
    return !port.empty();
  }
  // Without brackets the first colon ends the name, so "::1" gives an empty name and is refused,
  // while "[::1]" takes the branch above.
  const auto colon = authority.find(':');
  name = lower(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    port = authority.substr(colon + 1);
    if (port.empty()) return false;
  }
  return !name.empty();
}

bool port_is(std::string_view text, unsigned short port) {
  // At most five digits reach std::stoul, so it can neither throw nor overflow. Leading zeros are
  // accepted: "00080" equals port 80.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  return std::stoul(std::string(text)) == port;
}

bool is_loopback_name(const std::string& name) {
  if (name == "localhost") return true;
  boost::system::error_code ec;
  // A host name that is not an address literal sets ec and so counts as not loopback; nothing is
  // resolved.
  const auto address = boost::asio::ip::make_address(name, ec);
  return !ec && address.is_loopback();
}

bool is_address_literal(const std::string& name) {
  boost::system::error_code ec;
  boost::asio::ip::make_address(name, ec);
  return !ec;
}

bool names_listener(const std::string& name, const Listener& listener) {
  if (std::find(listener.names.begin(), listener.names.end(), name) != listener.names.end()) return true;
  return listener.any_address && is_address_literal(name);
}

}  // namespace

void Listener::add_name(std::string_view name) {
  // The size test keeps size() - 2 from wrapping on a single character. "[::1]" is stored as
  // "::1", the form split_authority produces.
  if (name.size() > 1 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  names.push_back(lower(name));
}

bool host_is_own(std::string_view host, const Listener& listener) {
  std::string name;
  std::string_view port;
  if (!split_authority(trim(host), name, port)) return false;
  if (!port.empty() && !port_is(port, listener.port)) return false;
  return names_listener(name, listener);
}

std::optional<Target> split_target(std::string_view target) {
  if (!target.empty() && target.front() == '/') return Target{{}, target};
  constexpr std::string_view kScheme = "http://";
  if (target.size() <= kScheme.size() || lower(target.substr(0, kScheme.size())) != kScheme) return std::nullopt;
  const std::string_view rest = target.substr(kScheme.size());
  const auto path = rest.find_first_of("/?");
  const std::string_view authority = rest.substr(0, path);
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  if (path == std::string_view::npos) return Target{authority, "/"};
  return Target{authority, rest.substr(path)};
}

bool origin_is_allowed(std::string_view origin, const Listener& listener) {
  origin = trim(origin);
  const auto scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos) return false;  // also "null": an opaque origin
  const std::string scheme = lower(origin.substr(0, scheme_end));
  if (scheme != "http" && scheme != "https") return false;
  std::string_view authority = origin.substr(scheme_end + 3);
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  std::string name;
  std::string_view port;
  if (!split_authority(authority, name, port)) return false;
  // Only names the listener was given: on a wildcard address any address literal reaches it,
  // but a page from any address is not thereby its own.
  return is_loopback_name(name) || std::find(listener.names.begin(), listener.names.end(), name) != listener.names.end();
}

bool bearer_matches(std::string_view authorization, std::string_view token) {
  authorization = trim(authorization);
  constexpr std::string_view kScheme = "bearer ";
  // The trim above turns "Bearer " with nothing after it into six characters, one short of the
  // scheme with its space, so it fails here.
  if (authorization.size() < kScheme.size() || lower(authorization.substr(0, kScheme.size())) != kScheme) return false;
  const std::string_view presented = trim(authorization.substr(kScheme.size()));
  // Every byte of the token is compared whatever the presented value holds.
  unsigned char difference = presented.size() == token.size() ? 0 : 1;
  for (std::size_t i = 0; i < token.size(); ++i) {
    const unsigned char mine = static_cast<unsigned char>(token[i]);
    const unsigned char theirs = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    // Or-ing keeps every differing bit: 'a' ^ 'b' is 3, and equal bytes later cannot bring the
    // result back to zero.
    difference = static_cast<unsigned char>(difference | (mine ^ theirs));
  }
  return difference == 0 && !token.empty();
}

bool is_json_media_type(std::string_view content_type) {
  const auto semicolon = content_type.find(';');
  return lower(trim(content_type.substr(0, semicolon))) == "application/json";
}

std::optional<std::string> mirrored_value(std::string_view header) {
  const std::string_view value = trim(header);
  constexpr std::string_view kOpen = "=?base64?", kClose = "?=";
  // The length test keeps the two markers from overlapping: "=?base64?=" has 10 characters where
  // 11 are needed, so it is returned as plain text.
  if (value.size() < kOpen.size() + kClose.size() || value.substr(0, kOpen.size()) != kOpen ||
      value.substr(value.size() - kClose.size()) != kClose)
    return std::string(value);
  const std::string_view encoded = value.substr(kOpen.size(), value.size() - kOpen.size() - kClose.size());
  // Whole groups of four mean that no bits are left over after the loop; an empty encoding gives
  // an empty string.
  if (encoded.size() % 4 != 0) return std::nullopt;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  std::size_t padding = 0;
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    int digit = -1;
    if (c >= 'A' && c <= 'Z') digit = c - 'A';
    else if (c >= 'a' && c <= 'z') digit = c - 'a' + 26;
    else if (c >= '0' && c <= '9') digit = c - '0' + 52;
    else if (c == '+') digit = 62;
    else if (c == '/') digit = 63;
    else if (c == '=' && i + 2 >= encoded.size()) ++padding;
    if (digit < 0 && c != '=') return std::nullopt;
    if (padding > 0 && c != '=') return std::nullopt;  // nothing after the padding
    // Padding shifts in six zero bits, so that a group always fills 24 bits.
    bits = (bits << 6) | static_cast<unsigned>(digit < 0 ? 0 : digit);
    if (++count == 4) {
      const char bytes[3] = {static_cast<char>(bits >> 16), static_cast<char>(bits >> 8), static_cast<char>(bits)};
      // For "SGk=" the digits 18, 6, 36 and 0 make 0x486900; with one padding character only the
      // first two bytes, "Hi", are appended.
      out.append(bytes, 3 - padding);
      bits = 0;
      count = 0;
    }
  }
  return out;
}

Accepts accepted_types(std::optional<std::string_view> accept) {
  if (!accept) return {true, true};
  Accepts accepts;
  std::string_view rest = *accept;
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    // Without a comma the rest must be emptied explicitly: npos + 1 wraps to 0, so substr would
    // return the same text and the loop would not end.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    // Parameters are cut off before comparing: "text/html, application/json;q=0.5" yields
    // "text/html" and "application/json", which sets json alone.
    const std::string type = lower(trim(item.substr(0, item.find(';'))));
    if (type == "*/*" || type == "application/json" || type == "application/*") accepts.json = true;
    if (type == "*/*" || type == "text/event-stream" || type == "text/*") accepts.event_stream = true;
  }
  return accepts;
}

}  // namespace kavro::mcp::http_admission
