/*
 * Offers one HTML page as an MCP resource: a capability check tells whether a client can show it,
 * one function lists its record, and another returns the page itself under the same URI and MIME
 * type.
 */
#include "server/live_view.hpp"

#include "mcp/mcp_server.hpp"
#include "view/live_view_html.hpp"

namespace kavro {

bool shows_views(const json& client_capabilities) {
  return mcp::announces_extension(client_capabilities, kAppsExtension, kAppMimeType);
}

json live_view_resources() {
  return json::array({{{"uri", kLiveViewUri},
                       {"name", "live-view"},
                       {"title", "The simulator, live"},
                       {"description",
                        "The Kavro TV simulator's screen, live, with a remote control to press and the agent's recent "
                        "tool calls beside it"},
                       {"mimeType", kAppMimeType}}});
}

std::optional<json> read_live_view(const std::string& uri) {
  // The comparison is exact, and nullopt means the URI is not this page's, which differs from an
  // empty content.
  if (uri != kLiveViewUri) return std::nullopt;
  // Everything is inline and nothing is fetched: the default content security policy serves.
  return json::array({{{"uri", kLiveViewUri},
                       {"mimeType", kAppMimeType},
                       {"text", std::string(live_view_html())},
                       {"_meta", {{"ui", {{"prefersBorder", true}}}}}}});
}

}  // namespace kavro
