// The remote-control, application and information-dialog tools, and their texts.
#include <boost/asio/this_coro.hpp>

#include "server/handler_support.hpp"
#include "server/server.hpp"
#include "types/value_error.hpp"
#include "types/vocabularies.hpp"
#include "util/errors.hpp"
#include "util/validators.hpp"
#include "util/value_text.hpp"

namespace kavro {

namespace asio = boost::asio;
using S = KavroSimulatorMCPServer;

namespace {

const json kNoFields = json::object();

// The failure text an install, uninstall or launch answer gives for itself.
std::string refusal_text(const json& answer, const char* fallback) {
  if (is_set(answer, "error")) return value_to_text(answer["error"]);
  if (is_set(answer, "message")) return value_to_text(answer["message"]);
  return fallback;
}

// A member of the answer, with a stand-in when it is missing or null.
std::string member_text(const json& object, const char* name, const std::string& fallback) {
  if (object.is_object())
    if (auto it = object.find(name); it != object.end() && !it->is_null()) return value_to_text(*it);
  return fallback;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

asio::awaitable<ToolResult> S::_fail(const char* message, const std::exception_ptr& failure,
                                     const json& fields, const SourceLocation& where) {
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() == asio::cancellation_type::none) logger.error(message, failure, fields, where);
  std::rethrow_exception(failure);
}

asio::awaitable<json> S::_call_confirmed(const Operation& operation, const char* refused) {
  json answer;
  {
    auto scope = api_client.scoped();
    answer = co_await operation();
  }
  if (!is_set(answer, "success")) throw ValidationError(refusal_text(answer, refused));
  co_return answer;
}

asio::awaitable<ToolResult> S::_handle_remote_press(const json& arguments, const Progress&) {
  const json key = arg_or(arguments, "key", "");
  const json duration = arg_or(arguments, "duration", 100);
  require_valid(validate_remote_key(key), "Invalid remote key");
  require_valid(validate_duration(duration), "Invalid duration");
  std::exception_ptr failure;
  try {
    {
      auto scope = api_client.scoped();
      co_await api_client.press_key(key, duration);
    }
    const std::string& name = key.get_ref<const std::string&>();
    co_return text_result("Successfully pressed key: " + name + " (" +
                          std::string(*find_key_description(name)) + ") for " +
                          value_to_text(duration) + "ms");
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"key", key}, {"duration", duration}};
  co_return co_await _fail("Failed to press remote key", failure, fields);
}

asio::awaitable<ToolResult> S::_handle_get_remote_keys(const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    json result;
    {
      auto scope = api_client.scoped();
      result = co_await api_client.get_remote_keys();
    }
    std::vector<std::string> names;
    for (const auto& k : result["keys"]) names.push_back(k["name"].get<std::string>());
    co_return text_result("Supported Remote Control Keys (" + value_to_text(result["totalKeys"]) +
                          " total):\n\n" + format_key_list(names));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await _fail("Failed to get remote keys", failure, kNoFields);
}

asio::awaitable<ToolResult> S::_handle_get_remote_ui_status(const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    std::optional<RemoteControlInfo> info;
    {
      auto scope = api_client.scoped();
      info = co_await api_client.get_remote_control_info();
    }
    co_return text_result(_format_remote_control_info(*info));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await _fail("Failed to get remote UI status", failure, kNoFields);
}

asio::awaitable<ToolResult> S::_handle_install_app(const json& arguments, const Progress&) {
  const json path = arg_or(arguments, "path", "");
  const json type = arg_or(arguments, "type", "wgt");
  require_valid(validate_app_path(path), "Invalid application path");
  const Operation operation = [this, path, type] { return api_client.install_app(path, type); };
  std::exception_ptr failure;
  try {
    co_await _call_confirmed(operation, "Installation failed");
    co_return text_result("Application installation initiated successfully\nType: " +
                          _get_app_type_description(type) + "\nPath: " + value_to_text(path) +
                          "\n\nNote: Installation is processing in the background. Use the "
                          "list_apps tool to check completion status.");
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"path", path}, {"app_type", type}};
  co_return co_await _fail("Failed to install app", failure, fields);
}

asio::awaitable<ToolResult> S::_handle_uninstall_app(const json& arguments, const Progress&) {
  const json app_id = arg_or(arguments, "appId", "");
  require_valid(validate_app_id(app_id), "Invalid application ID");
  const Operation operation = [this, app_id] { return api_client.uninstall_app(app_id); };
  std::exception_ptr failure;
  try {
    co_await _call_confirmed(operation, "Uninstallation failed");
    co_return text_result("Application uninstall initiated successfully for: " + value_to_text(app_id) +
                          "\n\nNote: Uninstallation is processing in the background. Use the "
                          "list_apps tool to check completion status.");
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"app_id", app_id}};
  co_return co_await _fail("Failed to uninstall app", failure, fields);
}

asio::awaitable<ToolResult> S::_handle_list_apps(const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    std::vector<AppInfo> apps;
    {
      auto scope = api_client.scoped();
      apps = (co_await api_client.list_apps()).first;
    }
    co_return text_result(_format_app_list(apps));
  } catch (...) {
    failure = std::current_exception();
  }
  co_return co_await _fail("Failed to list apps", failure, kNoFields);
}

asio::awaitable<ToolResult> S::_handle_get_app_status(const json& arguments, const Progress&) {
  const json app_id = arg_or(arguments, "appId", "");
  require_valid(validate_app_id(app_id), "Invalid application ID");
  std::exception_ptr failure;
  try {
    std::optional<AppInfo> app;
    {
      auto scope = api_client.scoped();
      const std::string& id = app_id.get_ref<const std::string&>();
      app = co_await api_client.get_app_status(id);
    }
    co_return text_result(_format_app_status(*app));
  } catch (...) {
    failure = std::current_exception();
  }
  const json fields = {{"app_id", app_id}};
  co_return co_await _fail("Failed to get app status", failure, fields);
}

asio::awaitable<ToolResult> S::_handle_get_simulator_info(const json&, const Progress&) {
  std::exception_ptr failure;
  try {
    json answer;
    {
      auto scope = api_client.scoped();
      answer = co_await api_client.get_simulator_info();
    }
    co_return text_result(
        "Simulator info dialog displayed successfully (same as right-click menu)\n\nAction: " +
        member_text(answer, "action", "Unknown") +
        "\nDescription: " + member_text(answer, "description", "No description available"));
  } catch (...) {
    failure = std::current_exception();
  }
  // This tool answers its failure in words of its own instead of failing.
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none) std::rethrow_exception(failure);
  logger.error("Failed to get simulator info", failure);
  co_return text_result("Failed to show simulator info dialog: " + error_text(failure));
}

asio::awaitable<ToolResult> S::_handle_launch_app(const json& arguments, const Progress&) {
  const json app_id = arg_or(arguments, "appId", "");
  require_valid(validate_app_id(app_id), "Invalid application ID");
  const Operation operation = [this, app_id] { return api_client.launch_app(app_id); };
  std::exception_ptr failure;
  try {
    const json answer = co_await _call_confirmed(operation, "Application launch failed");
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
  co_return co_await _fail("Failed to launch app", failure, fields);
}

std::string S::_format_remote_control_info(const RemoteControlInfo& info) const {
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

std::string S::_format_app_list(const std::vector<AppInfo>& apps) const {
  if (apps.empty()) return "No applications installed on the simulator.";
  const std::string rule(50, '=');
  std::string text = "Installed Applications:\n" + rule + "\n";
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const AppInfo& app = apps[i];
    if (i) text += "\n\n";
    text += "Application " + std::to_string(i + 1) + ":\n  ID: " + app.id + "\n  Name: " + app.name +
            "\n  Version: " + app.version + "\n  Type: " + upper(app.type) +
            "\n  Installed: " + app.install_date.value_or("Unknown") + "\n  Path: " + app.path;
  }
  text += "\n" + rule + "\nTotal: " + std::to_string(apps.size()) + " application(s)";
  return text;
}

std::string S::_format_app_status(const AppInfo& app) const {
  const std::pair<const char*, const std::optional<std::string>> fields[] = {
      {"id", app.id},     {"name", app.name},
      {"version", app.version}, {"type", app.type},
      {"install_date", app.install_date}, {"path", app.path}};
  for (const auto& [name, value] : fields)
    if (!value || value->empty()) throw ValueError(std::string("Missing required field: ") + name);
  return "Application Status:\n  ID: " + app.id + "\n  Name: " + app.name + "\n  Version: " +
         app.version + "\n  Type: " + upper(app.type) + "\n  Installed: " + *app.install_date + "\n  Path: " +
         app.path;
}

std::string S::_get_app_type_description(const json& app_type) const {
  return get_app_type_description(app_type);
}

}  // namespace kavro
