#pragma once
// What the HTTP transport checks before it reads a message: that the request is addressed to
// this listener (Host), comes from no foreign web page (Origin), carries the bearer token when
// one is set, and speaks JSON. Pure functions of header values, so they are tested as tables.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::mcp::http_admission {

// The names and the port a listener answers to.
struct Listener {
  std::vector<std::string> names;  // lower-case host names and address literals, IPv6 without brackets
  bool any_address = false;        // bound to 0.0.0.0 or ::: every address literal is its own
  unsigned short port = 0;

  // Adds a name as Host headers write it: any letter case, IPv6 in brackets or not.
  void add_name(std::string_view name);
};

// A Host header naming one of the listener's names (the port, when given, must be its own).
bool host_is_own(std::string_view host, const Listener& listener);

// A request target split into the authority it names (absolute form, "http://host:port/path";
// empty in origin form, "/path") and its path with the query.
struct Target {
  std::string_view authority;
  std::string_view path;
};
// Nothing for a target of another form or scheme.
std::optional<Target> split_target(std::string_view target);
// An Origin header (when present) of a page on this machine or on one of the listener's names.
bool origin_is_allowed(std::string_view origin, const Listener& listener);
// Whether "Bearer <token>" carries the token; the comparison takes the same time for any
// presented value of a given length.
bool bearer_matches(std::string_view authorization, std::string_view token);
// Whether a Content-Type is JSON (parameters such as charset allowed).
bool is_json_media_type(std::string_view content_type);

// The text a header that mirrors a body value carries (Mcp-Name): its value without the spaces
// around it, or what its Base64 sentinel (=?base64?...?=) encodes; nothing when the sentinel does
// not hold valid Base64.
std::optional<std::string> mirrored_value(std::string_view header);

struct Accepts {
  bool json = false;
  bool event_stream = false;
};
// What an Accept header admits; no header admits both.
Accepts accepted_types(std::optional<std::string_view> accept);

}  // namespace kavro::mcp::http_admission
