/*
 * Maps each tool name to the server method that handles it, in one table fixed at compile time,
 * which find_tool scans for an exact, case-sensitive match. A new tool needs a row here, a larger
 * array size than 21 and a catalogue entry of the same name; a size above the number of rows would
 * leave blank entries.
 */
#include "server/dispatch_table.hpp"

#include <array>

namespace kavro {

namespace {

using S = KavroSimulatorMCPServer;

// Catalogue order.
constexpr std::array<S::ToolEntry, 21> kTools = {{
    {"remote_press", &S::_handle_remote_press},
    {"get_remote_keys", &S::_handle_get_remote_keys},
    {"get_remote_ui_status", &S::_handle_get_remote_ui_status},
    {"install_app", &S::_handle_install_app},
    {"uninstall_app", &S::_handle_uninstall_app},
    {"list_apps", &S::_handle_list_apps},
    {"get_app_status", &S::_handle_get_app_status},
    {"get_simulator_info", &S::_handle_get_simulator_info},
    {"launch_app", &S::_handle_launch_app},
    {"set_orientation", &S::_handle_set_orientation},
    {"set_scale", &S::_handle_set_scale},
    {"set_resolution", &S::_handle_set_resolution},
    {"toggle_fullscreen", &S::_handle_toggle_fullscreen},
    {"get_display_info", &S::_handle_get_display_info},
    {"set_always_on_top", &S::_handle_set_always_on_top},
    {"minimize_window", &S::_handle_minimize_window},
    {"open_devtools", &S::_handle_open_devtools},
    {"change_remote_type", &S::_handle_change_remote_type},
    {"toggle_remote_visibility", &S::_handle_toggle_remote_visibility},
    {"start_simulator", &S::_handle_start_simulator},
    {"stop_simulator", &S::_handle_stop_simulator},
}};

}  // namespace

// The pointer leads into the static table, so it stays valid and is not the caller's to free; null
// means an unknown name.
const S::ToolEntry* find_tool(std::string_view name) {
  for (const auto& entry : kTools)
    if (entry.name == name) return &entry;
  return nullptr;
}

}  // namespace kavro
