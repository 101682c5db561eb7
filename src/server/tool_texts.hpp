#pragma once
// The texts the tools answer with, built from the simulator's records (tests and fuzzing use
// them directly). Each is defined beside its tools' handlers.
#include <optional>
#include <string>
#include <vector>

#include "client/records.hpp"
#include "json.hpp"
#include "process/process_records.hpp"

namespace kavro {

// remote_app_tools.cpp
std::string _format_remote_control_info(const RemoteControlInfo& info);
std::string _format_app_list(const std::vector<AppInfo>& apps);
std::string _format_app_status(const AppInfo& app);
std::string _get_app_type_description(const json& app_type);

// display_window_tools.cpp
std::string _format_display_info(const DisplayInfo& info);

// simulator_tools.cpp
std::string _format_simulator_startup_response(Platform platform_tag, bool success,
                                               const std::string& path, std::optional<long long> pid,
                                               const std::optional<std::string>& error);
std::string _format_simulator_stop_response(const StopResult& report);

}  // namespace kavro
