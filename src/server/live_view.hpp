#pragma once
// The live view of the full tool set as MCP Apps hosts see it: the extension it needs, the view's
// resource (its record and its contents, the HTML of src/view/) and its URI, which show_simulator
// names.
#include <optional>
#include <string>

#include "json.hpp"

namespace kavro {

inline constexpr const char* kAppsExtension = "io.modelcontextprotocol/ui";
inline constexpr const char* kAppMimeType = "text/html;profile=mcp-app";
inline constexpr const char* kLiveViewUri = "ui://kavro-simulator/live-view.html";

// Whether a client with these capabilities shows views.
bool shows_views(const json& client_capabilities);

// The Resource records of the view (for resources/list).
json live_view_resources();
// The contents of the resource at the URI (for resources/read); nothing for another URI.
std::optional<json> read_live_view(const std::string& uri);

}  // namespace kavro
