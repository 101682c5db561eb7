// The tool catalogue: names, descriptions and input schemas exactly as clients see them.
#include "server/server.hpp"
#include "types/vocabularies.hpp"

namespace kavro {

namespace {

// Builds one catalogue entry with its JSON Schema. The defaults are an explicit empty object and
// array, because empty braces would make null: a tool without arguments still gets properties {}
// and required []. A name in required must match a key in properties; nothing here checks that.
json tool(const char* name, const char* description, json properties = json::object(),
          json required = json::array()) {
  return {{"name", name},
          {"description", description},
          {"inputSchema",
           {{"type", "object"}, {"properties", std::move(properties)}, {"required", std::move(required)}}}};
}

// Takes the keys from the shared vocabulary in its order, so the enum of remote_press follows a
// change made there.
json key_names() {
  json keys = json::array();
  for (auto key : SUPPORTED_REMOTE_KEYS) keys.push_back(key);
  return keys;
}

}  // namespace

// Builds the whole list anew on each call and returns it by value. Names and order match the rows
// of the dispatch table, where a listed tool needs its handler. In the nested braces a list whose
// items are all name and value pairs becomes an object and other lists become arrays: {"type",
// "string"} among such pairs is a member, while {"appId"} as the last argument is the array of
// required names.
json KavroSimulatorMCPServer::_get_tool_definitions() {
  json tools = json::array();
  // remote
  tools.push_back(tool(
      "remote_press",
      "Press a remote control key on the Kavro TV simulator. Use get_remote_keys first to see all "
      "available keys and their descriptions",
      {{"key",
        {{"type", "string"},
         {"description",
          "Key to press on the remote control. Tip: Use get_remote_keys to see all available keys "
          "with descriptions"},
         {"enum", key_names()}}},
       {"duration",
        {{"type", "number"},
         {"description", "Press duration in milliseconds (default: 100ms)"},
         {"default", 100},
         {"minimum", 10},
         {"maximum", 5000}}}},
      {"key"}));
  // The texts of remote_press send clients here by name, so a rename must change them too.
  tools.push_back(tool("get_remote_keys", "Get list of supported remote control keys"));
  // Adjacent string pieces join with nothing between them: the space at the end of a piece keeps
  // "available" and "types" apart.
  tools.push_back(tool("get_remote_ui_status",
                       "Get information about the current remote control UI status and available "
                       "types"));
  // app
  tools.push_back(tool(
      "install_app", "Install a Kavro web application on the simulator",
      {{"path",
        {{"type", "string"},
         {"description",
          "Path to the application file (.wgt package, .html/.htm file, or HTML application "
          "directory)"}}},
       {"type",
        {{"type", "string"},
         {"description", "Application type"},
         {"enum", {"wgt", "html"}},
         {"default", "wgt"}}}},
      {"path"}));
  // The schema asks only for a string named exactly appId, so an empty or unknown ID passes it and
  // is left for the handler to answer.
  tools.push_back(tool("uninstall_app", "Uninstall a Kavro web application from the simulator",
                       {{"appId",
                         {{"type", "string"}, {"description", "ID of the application to uninstall"}}}},
                       {"appId"}));
  tools.push_back(tool("list_apps",
                       "Get list of installed applications on the simulator. Shows app IDs that are "
                       "needed for uninstall_app and launch_app tools"));
  tools.push_back(tool(
      "get_app_status", "Get detailed status information for a specific installed application",
      {{"appId", {{"type", "string"}, {"description", "ID of the application to get status for"}}}},
      {"appId"}));
  tools.push_back(tool("get_simulator_info",
                       "Get simulator information (corresponds to right-click menu Simulator Info "
                       "function)"));
  tools.push_back(tool("launch_app", "Launch a previously installed Kavro web application",
                       {{"appId",
                         {{"type", "string"}, {"description", "ID of the application to launch"}}}},
                       {"appId"}));
  // display
  tools.push_back(tool(
      "set_orientation",
      "Set the display orientation of the Kavro TV simulator. Available orientations: landscape "
      "(standard TV orientation - wider than tall), portrait (rotated 90 degrees - taller than "
      "wide)",
      {{"orientation",
        {{"type", "string"},
         {"description",
          "Display orientation. Options: 'landscape' - Standard TV orientation (wider than tall), "
          "'portrait' - Rotated 90 degrees (taller than wide)"},
         {"enum", {"portrait", "landscape"}}}}},
      {"orientation"}));
  // The four values are exact in binary floating point, so a received number can be compared for
  // equality. In JSON Schema 1.0 also matches 1, while 0.6 matches none of them.
  tools.push_back(tool(
      "set_scale",
      "Set the display scale of the Kavro TV simulator. Available scales: 1 (100% - full size), "
      "0.75 (75% - slightly reduced), 0.5 (50% - half size), 0.25 (25% - quarter size)",
      {{"scale",
        {{"type", "number"},
         {"description",
          "Display scale factor. Options: 1 - 100% (full size), 0.75 - 75% (slightly reduced), 0.5 "
          "- 50% (half size), 0.25 - 25% (quarter size)"},
         {"enum", {1, 0.75, 0.5, 0.25}}}}},
      {"scale"}));
  // The enum strings are matched character by character, with an asterisk between width and
  // height: "1920x1080" does not match.
  tools.push_back(tool(
      "set_resolution",
      "Set the display resolution of the Kavro TV simulator. Available resolutions: 1920*1080 "
      "(Full HD - standard Kavro TV), 3840*1080 (Ultra-wide HD - 42:9 aspect ratio)",
      {{"resolution",
        {{"type", "string"},
         {"description",
          "Display resolution. Options: '1920*1080' - Full HD (standard Kavro TV), '3840*1080' - "
          "Ultra-wide HD (42:9 aspect ratio)"},
         {"enum", {"1920*1080", "3840*1080"}}}}},
      {"resolution"}));
  // No argument names the wanted state, so the result depends on the current one and two calls
  // cancel out: a client that repeats the call after a lost answer undoes it. set_always_on_top is
  // described the same way despite its name, and so is toggle_remote_visibility.
  tools.push_back(tool("toggle_fullscreen",
                       "Toggle fullscreen mode for the simulator display (switches current state)"));
  tools.push_back(tool("get_display_info", "Get current display information and settings"));
  // system
  tools.push_back(tool(
      "set_always_on_top",
      "Toggle the always on top state of the Kavro TV simulator window. Each call switches between "
      "always on top and normal window modes - first call enables always on top, second call "
      "disables it, and so on."));
  tools.push_back(tool("minimize_window", "Minimize the Kavro TV simulator window"));
  tools.push_back(tool("open_devtools", "Open the developer tools for the Kavro TV simulator"));
  // type is required, so the "default" beside basic in the text fills nothing in: a call without
  // type does not fit the schema.
  tools.push_back(tool(
      "change_remote_type",
      "Change the type of remote control displayed in the simulator. Available types: basic "
      "(standard TV remote with essential buttons), smart2016 (advanced smart remote with "
      "touchpad), smartsignage (remote for digital signage applications), hotel (simplified remote "
      "for hotel TV environments)",
      {{"type",
        {{"type", "string"},
         {"description",
          "Type of remote control to display. Options: 'basic' - Standard TV remote (default), "
          "'smart2016' - Smart remote with touchpad, 'smartsignage' - Digital signage remote, "
          "'hotel' - Hotel TV remote"},
         {"enum", {"basic", "smart2016", "smartsignage", "hotel"}}}}},
      {"type"}));
  // The description counts from a visible remote control: after one or three calls it is hidden,
  // after two it is back.
  tools.push_back(tool(
      "toggle_remote_visibility",
      "Toggle the visibility of the remote control in the simulator. Each call switches between "
      "visible and hidden states - first call makes it hidden, second call makes it visible, and "
      "so on."));
  // process
  tools.push_back(tool(
      "start_simulator", "Start the Kavro Web Simulator for web application testing",
      {{"wait_time",
        {{"type", "number"},
         {"description",
          "Wait time in milliseconds before considering startup successful (default: 5000)"},
         {"default", 5000}}},
       {"timeout",
        {{"type", "number"},
         {"description", "Timeout in milliseconds for the startup process (default: 10000)"},
         {"default", 10000}}}}));
  // Nothing is required here or in start_simulator, so {} is a valid call. In JSON Schema a
  // default is only a note to the reader and puts no value in: when an argument is missing, a
  // handler has to supply 3000 or true itself, and the two places must agree.
  tools.push_back(tool(
      "stop_simulator",
      "Close the Kavro Web Simulator using web request (preferred) or process termination as "
      "fallback",
      {{"force",
        {{"type", "boolean"},
         {"description", "Force terminate the process if web request fails (default: False)"},
         {"default", false}}},
       {"timeout",
        {{"type", "number"},
         {"description", "Timeout in milliseconds for web request (default: 3000)"},
         {"default", 3000}}},
       {"fast_mode",
        {{"type", "boolean"},
         {"description", "Enable fast mode for quicker response (default: True)"},
         {"default", true}}}}));
  return tools;
}

}  // namespace kavro
