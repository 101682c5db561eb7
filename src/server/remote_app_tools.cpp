// The remote-control, application and information-dialog tools, and their texts.
#include "errors/errors.hpp"
#include "errors/value_error.hpp"
#include "server/schema_choices.hpp"
#include "server/tool_declaration.hpp"
#include "server/tool_table.hpp"
#include "server/tool_texts.hpp"
#include "text/letter_case.hpp"
#include "text/value_text.hpp"
#include "validation/validators.hpp"
#include "validation/vocabularies.hpp"

namespace kavro {

namespace asio = boost::asio;

namespace {

// A member of the answer, with a stand-in when it is missing or null.
std::string member_text(const json& object, const char* name, const std::string& fallback) {
  // An object without the member, a null member and an answer that is no object all give the
  // fallback. An empty string or a zero counts as present and goes to value_to_text, so it is not
  // replaced.
  if (object.is_object())
    if (auto it = object.find(name); it != object.end() && !it->is_null()) return value_to_text(*it);
  return fallback;
}

// Both members stay json: they go to press_key as they are, and only the success text reads them
// as words.
struct PressArguments {
  json key;
  json duration;
};
// kRemotePress and kViewPressKey share this table, so a change to a check, default or description
// here reaches the tool and the live view alike.
const Field<PressArguments> kPressFields[] = {
    {.name = "key",
     .member = into<&PressArguments::key>,
     .schema = {.type = "string",
                .description = "Key to press on the remote control. Tip: Use get_remote_keys to see all available keys "
                               "with descriptions",
                .choices = remote_key_choices},
     .fallback = "",
     .check = {.validator = validate_remote_key, .invalid = "Invalid remote key"},
     .required = true,
     .logged_as = "key"},
    {.name = "duration",
     .member = into<&PressArguments::duration>,
     .schema = {.type = "number",
                .description = "Press duration in milliseconds (default: 100ms)",
                .shows_default = true,
                .range = kPressDurations},
     .fallback = kDefaultPressDuration,
     .check = {.validator = validate_duration, .invalid = "Invalid duration"},
     .logged_as = "duration"},
};

// The lambdas hold the arguments by reference, and a is itself a reference, so the caller's
// PressArguments must live until the awaited answer is complete.
asio::awaitable<ToolResult> _handle_remote_press(const PressArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) { return api.press_key(a.key, a.duration); };
  const auto text = [&a](const json&) {
    // get_ref throws unless the key is a JSON string, and the dereference below needs a key that
    // has a description. Whatever validate_remote_key accepts must therefore have one too: extend
    // the two together. With a duration of 100 the text ends in "for 100ms".
    const std::string& name = a.key.get_ref<const std::string&>();
    return "Successfully pressed key: " + name + " (" + std::string(*find_key_description(name)) + ") for " +
           value_to_text(a.duration) + "ms";
  };
  co_return co_await context.answer(call, text);
}

asio::awaitable<ToolResult> _handle_get_remote_keys(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.get_remote_keys(); };
  const auto text = [](const json& result) {
    // The heading's total is the answer's own totalKeys, not the number of names gathered here, so
    // the two agree only as far as the answer does. Since result is const, [] cannot add a missing
    // member: "keys", "totalKeys" and each "name" have to be there.
    std::vector<std::string> names;
    for (const auto& k : result["keys"]) names.push_back(k["name"].get<std::string>());
    return "Supported Remote Control Keys (" + value_to_text(result["totalKeys"]) + " total):\n\n" +
           format_key_list(names);
  };
  co_return co_await context.answer(call, text);
}

// The answer arrives as a typed struct, not json. _format_remote_control_info throws when a
// supported type lacks a member, so an incomplete list gives no partial text.
asio::awaitable<ToolResult> _handle_get_remote_ui_status(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.get_remote_control_info(); };
  const auto text = [](const std::optional<RemoteControlInfo>& info) { return _format_remote_control_info(*info); };
  co_return co_await context.answer(call, text);
}

struct InstallArguments {
  json path;
  json type;
};
// Only the path has a validator, and it is the one field in these tables marked as looking at
// files. The type is described by the choices in its schema and has "wgt" as its fallback.
const Field<InstallArguments> kInstallFields[] = {
    {.name = "path",
     .member = into<&InstallArguments::path>,
     .schema = {.type = "string",
                .description = "Path to the application file (.wgt package, .html/.htm file, or HTML application "
                               "directory)"},
     .fallback = "",
     .check = {.validator = validate_app_path, .invalid = "Invalid application path", .looks_at_files = true},
     .required = true,
     .logged_as = "path"},
    {.name = "type",
     .member = into<&InstallArguments::type>,
     .schema = {.type = "string", .description = "Application type", .choices = app_type_choices, .shows_default = true},
     .fallback = "wgt",
     .logged_as = "app_type"},
};

asio::awaitable<ToolResult> _handle_install_app(const InstallArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) { return api.install_app(a.path, a.type); };
  const auto text = [&a](const json& answer) {
    // This runs before any success text is built. Its result is not used, so a refused answer can
    // stop the text only by an exception; moving it below the return would report success for
    // every answer.
    confirmed(answer, "Installation failed");
    // "Initiated" is meant literally: the answer comes while the installation may still be
    // running, so the text sends the reader to list_apps instead of promising that the app is
    // there.
    return "Application installation initiated successfully\nType: " + _get_app_type_description(a.type) +
           "\nPath: " + value_to_text(a.path) +
           "\n\nNote: Installation is processing in the background. Use the "
           "list_apps tool to check completion status.";
  };
  co_return co_await context.answer(call, text);
}

// The one argument of the tools that name an installed application.
struct AppArguments {
  json app_id;
};
// The tools that take an application ID differ only in the description they show. Building the
// field here keeps their name, validator, error text and log name the same.
Field<AppArguments> app_id_field(const char* description) {
  return {.name = "appId",
          .member = into<&AppArguments::app_id>,
          .schema = {.type = "string", .description = description},
          .fallback = "",
          .check = {.validator = validate_app_id, .invalid = "Invalid application ID"},
          .required = true,
          .logged_as = "app_id"};
}
// Each table is an array of one, because DeclaredTool takes a list of fields even for a single
// argument.
const Field<AppArguments> kUninstallFields[] = {app_id_field("ID of the application to uninstall")};
const Field<AppArguments> kStatusFields[] = {app_id_field("ID of the application to get status for")};
const Field<AppArguments> kLaunchFields[] = {app_id_field("ID of the application to launch")};

asio::awaitable<ToolResult> _handle_uninstall_app(const AppArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) { return api.uninstall_app(a.app_id); };
  // The ID in the text is the one the caller gave, not one read from the answer, which serves only
  // for the confirmation.
  const auto text = [&a](const json& answer) {
    confirmed(answer, "Uninstallation failed");
    return "Application uninstall initiated successfully for: " + value_to_text(a.app_id) +
           "\n\nNote: Uninstallation is processing in the background. Use the "
           "list_apps tool to check completion status.";
  };
  co_return co_await context.answer(call, text);
}

asio::awaitable<ToolResult> _handle_list_apps(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.list_apps(); };
  // The client answers with a pair, and only its first half, the applications, is shown. An empty
  // list is no failure: _format_app_list has a sentence for it.
  const auto text = [](const auto& listing) { return _format_app_list(listing.first); };
  co_return co_await context.answer(call, text);
}

asio::awaitable<ToolResult> _handle_get_app_status(const AppArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) {
    // This client method gets a string where uninstall_app and launch_app get the json value, so
    // the ID is unwrapped here. get_ref refers to the string inside a.app_id without copying it,
    // and throws if the value is of another type.
    return api.get_app_status(a.app_id.get_ref<const std::string&>());
  };
  // The formatter throws ValueError for an application with an empty field, so a status is shown
  // whole or not at all.
  const auto text = [](const std::optional<AppInfo>& app) { return _format_app_status(*app); };
  co_return co_await context.answer(call, text);
}

asio::awaitable<ToolResult> _handle_get_simulator_info(const NoArguments&, ToolContext& context) {
  const auto call = [](SimulatorAPIClient& api) { return api.get_simulator_info(); };
  const auto text = [](const json& answer) {
    return "Simulator info dialog displayed successfully (same as right-click menu)\n\nAction: " +
           member_text(answer, "action", "Unknown") +
           "\nDescription: " + member_text(answer, "description", "No description available");
  };
  co_return co_await context.answer(call, text);
}

// This tool answers its failure in words of its own.
std::string simulator_info_failure(const std::exception_ptr& failure, ToolContext&) {
  // kGetSimulatorInfo names this function beside its plain failure text. The context parameter is
  // unused and is there to fit the signature of such functions.
  return "Failed to show simulator info dialog: " + error_text(failure);
}

asio::awaitable<ToolResult> _handle_launch_app(const AppArguments& a, ToolContext& context) {
  const auto call = [&a](SimulatorAPIClient& api) { return api.launch_app(a.app_id); };
  const auto text = [&a](const json& answer) {
    confirmed(answer, "Application launch failed");
    const json data = answer.is_object() && answer.contains("data") ? answer["data"] : json::object();
    // The ID falls back to the one asked for, since that is known even when the answer is silent.
    // A confirmed answer without "data" for the ID "abc" thus reads "App ID: abc", with "Unknown"
    // for name, URL and entry file.
    return "Application launched successfully\nApp ID: " + member_text(data, "appId", value_to_text(a.app_id)) +
           "\nApp Name: " + member_text(data, "appName", "Unknown") +
           "\nLaunch URL: " + member_text(data, "launchUrl", "Unknown") +
           "\nEntry File: " + member_text(data, "entryFile", "Unknown");
  };
  co_return co_await context.answer(call, text);
}

// The declarations are positional: name, description, title with effect, fields, handler, failure
// texts. A tool without arguments passes {} for its fields. The field tables stand above the tools
// because objects of one source file that need initialising at run time are set up in the order of
// their definitions.
const DeclaredTool<PressArguments> kRemotePress{
    "remote_press",
    "Press a remote control key on the Kavro TV simulator. Use get_remote_keys first to see all "
    "available keys and their descriptions",
    {"Press a remote key", Effect::Changes}, kPressFields, _handle_remote_press, {"Failed to press remote key"}};
const DeclaredTool<NoArguments> kGetRemoteKeys{
    "get_remote_keys", "Get list of supported remote control keys", {"List the remote keys", Effect::ReadOnly}, {}, _handle_get_remote_keys,
    {"Failed to get remote keys"}};
const DeclaredTool<NoArguments> kGetRemoteUiStatus{
    "get_remote_ui_status",
    "Get information about the current remote control UI status and available "
    "types",
    {"Show the remote control status", Effect::ReadOnly}, {}, _handle_get_remote_ui_status, {"Failed to get remote UI status"}};
const DeclaredTool<InstallArguments> kInstallApp{
    "install_app", "Install a Kavro web application on the simulator", {"Install an app", Effect::Changes}, kInstallFields, _handle_install_app,
    {"Failed to install app"}};
// Of the tools here this alone is marked Destructive; those that act without removing anything are
// marked Changes.
const DeclaredTool<AppArguments> kUninstallApp{
    "uninstall_app", "Uninstall a Kavro web application from the simulator", {"Uninstall an app", Effect::Destructive}, kUninstallFields, _handle_uninstall_app,
    {"Failed to uninstall app"}};
const DeclaredTool<NoArguments> kListApps{
    "list_apps",
    "Get list of installed applications on the simulator. Shows app IDs that are "
    "needed for uninstall_app and launch_app tools",
    {"List installed apps", Effect::ReadOnly}, {}, _handle_list_apps, {"Failed to list apps"}};
const DeclaredTool<AppArguments> kGetAppStatus{
    "get_app_status", "Get detailed status information for a specific installed application", {"Show an app's status", Effect::ReadOnly}, kStatusFields,
    _handle_get_app_status, {"Failed to get app status"}};
const DeclaredTool<NoArguments> kGetSimulatorInfo{
    "get_simulator_info",
    "Get simulator information (corresponds to right-click menu Simulator Info "
    "function)",
    {"Show the simulator info", Effect::ReadOnly}, {}, _handle_get_simulator_info, {"Failed to get simulator info", simulator_info_failure, true}};
const DeclaredTool<AppArguments> kLaunchApp{
    "launch_app", "Launch a previously installed Kavro web application", {"Launch an app", Effect::Changes}, kLaunchFields, _handle_launch_app,
    {"Failed to launch app"}};

// Catalogue order.
const Tool* const kRemoteAppTools[] = {&kRemotePress,  &kGetRemoteKeys, &kGetRemoteUiStatus,
                                       &kInstallApp,   &kUninstallApp,  &kListApps,
                                       &kGetAppStatus, &kGetSimulatorInfo, &kLaunchApp};

// The live view's remote control: remote_press's check, handler and texts under a name of its own,
// called by the view alone.
const DeclaredTool<PressArguments> kViewPressKey{
    "view_press_key", "Press a remote control key on the Kavro TV simulator from the live view (as remote_press does)",
    {"Press a remote key from the live view", Effect::Changes}, kPressFields, _handle_remote_press,
    {"Failed to press remote key"}, {.view_only = true}};

}  // namespace

// The supported types are json objects while the current type comes as plain members, so only the
// list needs checking for missing names.
std::string _format_remote_control_info(const RemoteControlInfo& info) {
  std::string text = "Remote Control Information:\nCurrent Type: " + info.current_type_name + " (" +
                     info.current_type_key + ")\nVisibility: " + (info.visible ? "Visible" : "Hidden") +
                     "\n\nSupported Types:";
  for (const auto& type : info.supported_types) {
    // All three members are checked before any is read, because [] on a const json object must not
    // be given an absent key. The error names the first one missing in this order: a type without
    // "key" and "description" reports "key".
    for (const char* member : {"name", "key", "description"})
      if (!type.contains(member)) throw LookupError(member);
    text += "\n  - " + value_to_text(type["name"]) + " (" + value_to_text(type["key"]) +
            "): " + value_to_text(type["description"]);
  }
  return text;
}

std::string _format_app_list(const std::vector<AppInfo>& apps) {
  if (apps.empty()) return "No applications installed on the simulator.";
  // The parentheses matter: with braces, {50, '='} would be a string of two characters instead of
  // fifty equals signs.
  const std::string rule(50, '=');
  std::string text = "Installed Applications:\n" + rule + "\n";
  for (std::size_t i = 0; i < apps.size(); ++i) {
    const AppInfo& app = apps[i];
    // A block ends without a line break, so two are needed to leave a blank line between
    // applications. The first block follows the rule directly, and the closing rule brings its own
    // break.
    if (i) text += "\n\n";
    // Numbers start at 1 for the reader. A missing install date is shown as "Unknown" here, while
    // _format_app_status refuses the same application.
    text += "Application " + std::to_string(i + 1) + ":\n  ID: " + app.id + "\n  Name: " + app.name +
            "\n  Version: " + app.version + "\n  Type: " + to_upper(app.type) +
            "\n  Installed: " + app.install_date.value_or("Unknown") + "\n  Path: " + app.path;
  }
  text += "\n" + rule + "\nTotal: " + std::to_string(apps.size()) + " application(s)";
  return text;
}

std::string _format_app_status(const AppInfo& app) {
  // Wrapping each value in an optional lets one test cover the plain strings and install_date,
  // which may be unset. The order decides which field is reported: with an empty version and no
  // install date, the error names "version".
  const std::pair<const char*, const std::optional<std::string>> fields[] = {
      {"id", app.id},     {"name", app.name},
      {"version", app.version}, {"type", app.type},
      {"install_date", app.install_date}, {"path", app.path}};
  for (const auto& [name, value] : fields)
    if (!value || value->empty()) throw ValueError(std::string("Missing required field: ") + name);
  // The loop above has thrown if install_date was unset, so it can be dereferenced here. Keep that
  // field in the table as long as this line reads it.
  return "Application Status:\n  ID: " + app.id + "\n  Name: " + app.name + "\n  Version: " +
         app.version + "\n  Type: " + to_upper(app.type) + "\n  Installed: " + *app.install_date + "\n  Path: " +
         app.path;
}

std::string _get_app_type_description(const json& app_type) {
  return get_app_type_description(app_type);
}

// This gives the view's own declaration, which is left out of kRemoteAppTools, so listing the
// tools does not show it. The reference is to a constant of this file and stays valid while the
// program runs.
const Tool& remote_press_for_views() { return kViewPressKey; }

// The span refers to the static array and copies nothing. Its order is the catalogue's, so a new
// tool belongs at its place in the array, not simply at the end.
std::span<const Tool* const> remote_app_tools() { return kRemoteAppTools; }

}  // namespace kavro
