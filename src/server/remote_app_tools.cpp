// The remote-control, application and information-dialog tools, and their texts.
#include <boost/asio/this_coro.hpp>

#include "server/tool_arguments.hpp"
#include "errors/cancellation.hpp"
#include "server/simulator_mcp_server.hpp"
#include "server/tool_table.hpp"
#include "server/tool_texts.hpp"
#include "errors/value_error.hpp"
#include "validation/vocabularies.hpp"
#include "errors/errors.hpp"
#include "validation/validators.hpp"
#include "text/value_text.hpp"
#include "text/letter_case.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

json key_names() {
  json keys = json::array();
  for (auto key : SUPPORTED_REMOTE_KEYS) keys.push_back(key);
  return keys;
}

// A member of the answer, with a stand-in when it is missing or null.
std::string member_text(const json& object, const char* name, const std::string& fallback) {
  if (object.is_object())
    if (auto it = object.find(name); it != object.end() && !it->is_null()) return value_to_text(*it);
  return fallback;
}

asio::awaitable<ToolResult> _handle_remote_press(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json key = arg_or(arguments, "key", "");
  const json duration = arg_or(arguments, "duration", 100);
  require_valid(validate_remote_key(key), "Invalid remote key");
  require_valid(validate_duration(duration), "Invalid duration");
  std::exception_ptr failure;
  try {
    {
      auto scope = self.api_client.scoped();
      co_await self.api_client.press_key(key, duration);
    }
    const std::string& name = key.get_ref<const std::string&>();
    co_return text_result("Successfully pressed key: " + name + " (" +
                          std::string(*find_key_description(name)) + ") for " +
                          value_to_text(duration) + "ms");
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"key", key}, {"duration", duration}};
  co_return co_await self._fail("Failed to press remote key", failure, fields);
}

asio::awaitable<ToolResult> _handle_get_remote_keys(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    json result;
    {
      auto scope = self.api_client.scoped();
      result = co_await self.api_client.get_remote_keys();
    }
    std::vector<std::string> names;
    for (const auto& k : result["keys"]) names.push_back(k["name"].get<std::string>());
    co_return text_result("Supported Remote Control Keys (" + value_to_text(result["totalKeys"]) +
                          " total):\n\n" + format_key_list(names));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await self._fail("Failed to get remote keys", failure, kNoFields);
}

asio::awaitable<ToolResult> _handle_get_remote_ui_status(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    std::optional<RemoteControlInfo> info;
    {
      auto scope = self.api_client.scoped();
      info = co_await self.api_client.get_remote_control_info();
    }
    co_return text_result(_format_remote_control_info(*info));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await self._fail("Failed to get remote UI status", failure, kNoFields);
}

asio::awaitable<ToolResult> _handle_install_app(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json path = arg_or(arguments, "path", "");
  const json type = arg_or(arguments, "type", "wgt");
  require_valid(validate_app_path(path), "Invalid application path");
  const KavroSimulatorMCPServer::Operation operation = [&self, path, type] { return self.api_client.install_app(path, type); };
  std::exception_ptr failure;
  try {
    co_await self._call_confirmed(operation, "Installation failed");
    co_return text_result("Application installation initiated successfully\nType: " +
                          _get_app_type_description(type) + "\nPath: " + value_to_text(path) +
                          "\n\nNote: Installation is processing in the background. Use the "
                          "list_apps tool to check completion status.");
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"path", path}, {"app_type", type}};
  co_return co_await self._fail("Failed to install app", failure, fields);
}

asio::awaitable<ToolResult> _handle_uninstall_app(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json app_id = arg_or(arguments, "appId", "");
  require_valid(validate_app_id(app_id), "Invalid application ID");
  const KavroSimulatorMCPServer::Operation operation = [&self, app_id] { return self.api_client.uninstall_app(app_id); };
  std::exception_ptr failure;
  try {
    co_await self._call_confirmed(operation, "Uninstallation failed");
    co_return text_result("Application uninstall initiated successfully for: " + value_to_text(app_id) +
                          "\n\nNote: Uninstallation is processing in the background. Use the "
                          "list_apps tool to check completion status.");
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"app_id", app_id}};
  co_return co_await self._fail("Failed to uninstall app", failure, fields);
}

asio::awaitable<ToolResult> _handle_list_apps(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    std::vector<AppInfo> apps;
    {
      auto scope = self.api_client.scoped();
      apps = (co_await self.api_client.list_apps()).first;
    }
    co_return text_result(_format_app_list(apps));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await self._fail("Failed to list apps", failure, kNoFields);
}

asio::awaitable<ToolResult> _handle_get_app_status(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json app_id = arg_or(arguments, "appId", "");
  require_valid(validate_app_id(app_id), "Invalid application ID");
  std::exception_ptr failure;
  try {
    std::optional<AppInfo> app;
    {
      auto scope = self.api_client.scoped();
      const std::string& id = app_id.get_ref<const std::string&>();
      app = co_await self.api_client.get_app_status(id);
    }
    co_return text_result(_format_app_status(*app));
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"app_id", app_id}};
  co_return co_await self._fail("Failed to get app status", failure, fields);
}

asio::awaitable<ToolResult> _handle_get_simulator_info(KavroSimulatorMCPServer& self, const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    json answer;
    {
      auto scope = self.api_client.scoped();
      answer = co_await self.api_client.get_simulator_info();
    }
    co_return text_result(
        "Simulator info dialog displayed successfully (same as right-click menu)\n\nAction: " +
        member_text(answer, "action", "Unknown") +
        "\nDescription: " + member_text(answer, "description", "No description available"));
  } catch (...) {
    failure = std::current_exception();
  }
  // This tool answers its failure in words of its own instead of failing.
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (is_cancelled(state, failure)) std::rethrow_exception(failure);
  self.logger.error("Failed to get simulator info", failure);
  co_return error_result("Failed to show simulator info dialog: " + error_text(failure));
}

asio::awaitable<ToolResult> _handle_launch_app(KavroSimulatorMCPServer& self, const json& arguments, const Progress&) {
  const json app_id = arg_or(arguments, "appId", "");
  require_valid(validate_app_id(app_id), "Invalid application ID");
  const KavroSimulatorMCPServer::Operation operation = [&self, app_id] { return self.api_client.launch_app(app_id); };
  std::exception_ptr failure;
  try {
    const json answer = co_await self._call_confirmed(operation, "Application launch failed");
    const json data = answer.is_object() && answer.contains("data") ? answer["data"] : json::object();
    co_return text_result("Application launched successfully\nApp ID: " +
                          member_text(data, "appId", value_to_text(app_id)) +
                          "\nApp Name: " + member_text(data, "appName", "Unknown") +
                          "\nLaunch URL: " + member_text(data, "launchUrl", "Unknown") +
                          "\nEntry File: " + member_text(data, "entryFile", "Unknown"));
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"app_id", app_id}};
  co_return co_await self._fail("Failed to launch app", failure, fields);
}

// Catalogue order.
const ToolEntry kRemoteAppTools[] = {
    {"remote_press",
     "Press a remote control key on the Kavro TV simulator. Use get_remote_keys first to see all "
      "available keys and their descriptions",
     []() -> json {
       return {{"key",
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
         {"maximum", 5000}}}};
     },
     {"key"},
     &_handle_remote_press},
    {"get_remote_keys",
     "Get list of supported remote control keys",
     nullptr,
     {},
     &_handle_get_remote_keys},
    {"get_remote_ui_status",
     "Get information about the current remote control UI status and available "
                       "types",
     nullptr,
     {},
     &_handle_get_remote_ui_status},
    {"install_app",
     "Install a Kavro web application on the simulator",
     []() -> json {
       return {{"path",
        {{"type", "string"},
         {"description",
          "Path to the application file (.wgt package, .html/.htm file, or HTML application "
          "directory)"}}},
       {"type",
        {{"type", "string"},
         {"description", "Application type"},
         {"enum", {"wgt", "html"}},
         {"default", "wgt"}}}};
     },
     {"path"},
     &_handle_install_app},
    {"uninstall_app",
     "Uninstall a Kavro web application from the simulator",
     []() -> json {
       return {{"appId",
                         {{"type", "string"}, {"description", "ID of the application to uninstall"}}}};
     },
     {"appId"},
     &_handle_uninstall_app},
    {"list_apps",
     "Get list of installed applications on the simulator. Shows app IDs that are "
                       "needed for uninstall_app and launch_app tools",
     nullptr,
     {},
     &_handle_list_apps},
    {"get_app_status",
     "Get detailed status information for a specific installed application",
     []() -> json {
       return {{"appId", {{"type", "string"}, {"description", "ID of the application to get status for"}}}};
     },
     {"appId"},
     &_handle_get_app_status},
    {"get_simulator_info",
     "Get simulator information (corresponds to right-click menu Simulator Info "
                       "function)",
     nullptr,
     {},
     &_handle_get_simulator_info},
    {"launch_app",
     "Launch a previously installed Kavro web application",
     []() -> json {
       return {{"appId",
                         {{"type", "string"}, {"description", "ID of the application to launch"}}}};
     },
     {"appId"},
     &_handle_launch_app},
};

}  // namespace

std::string _format_remote_control_info(const RemoteControlInfo& info) {
  std::string text = "Remote Control Information:\nCurrent Type: " + info.current_type_name + " (" +
                     info.current_type_key + ")\nVisibility: " + (info.visible ? "Visible" : "Hidden") +
                     "\n\nSupported Types:";
  for (const auto& type : info.supported_types) {
    for (const char* member : {"name", "key", "description"})
      if (!type.contains(member)) throw LookupError(member);
    text += "\n  - " + value_to_text(type["name"]) + " (" + value_to_text(type["key"]) +
            "): " + value_to_text(type["description"]);
  }
  return text;
}

std::string _format_app_list(const std::vector<AppInfo>& apps) {
  if (apps.empty()) return "No applications installed on the simulator.";
  const std::string rule(50, '=');
  std::string text = "Installed Applications:\n" + rule + "\n";
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const AppInfo& app = apps[i];
    if (i) text += "\n\n";
    text += "Application " + std::to_string(i + 1) + ":\n  ID: " + app.id + "\n  Name: " + app.name +
            "\n  Version: " + app.version + "\n  Type: " + to_upper(app.type) +
            "\n  Installed: " + app.install_date.value_or("Unknown") + "\n  Path: " + app.path;
  }
  text += "\n" + rule + "\nTotal: " + std::to_string(apps.size()) + " application(s)";
  return text;
}

std::string _format_app_status(const AppInfo& app) {
  const std::pair<const char*, const std::optional<std::string>> fields[] = {
      {"id", app.id},     {"name", app.name},
      {"version", app.version}, {"type", app.type},
      {"install_date", app.install_date}, {"path", app.path}};
  for (const auto& [name, value] : fields)
    if (!value || value->empty()) throw ValueError(std::string("Missing required field: ") + name);
  return "Application Status:\n  ID: " + app.id + "\n  Name: " + app.name + "\n  Version: " +
         app.version + "\n  Type: " + to_upper(app.type) + "\n  Installed: " + *app.install_date + "\n  Path: " +
         app.path;
}

std::string _get_app_type_description(const json& app_type) {
  return get_app_type_description(app_type);
}

std::span<const ToolEntry> remote_app_tools() { return kRemoteAppTools; }

}  // namespace kavro
