#pragma once
// Records built from the simulator's answers; construction checks member types and throws
// ValueError for a missing or mistyped member.
#include <optional>
#include <string>

#include "json.hpp"

namespace kavro {

struct RemoteKey {
  std::string name;
  std::string id;
  long long code = 0;
  std::string description;
  static RemoteKey from_json(const json& object);
};

struct AppInfo {
  std::string id;
  std::string name;
  std::string version;
  std::string type;
  std::optional<std::string> install_date = "Unknown";  // null in the answer: no value
  std::string path;
  static AppInfo from_json(const json& object);
};

struct DisplayInfo {
  std::string orientation;  // "portrait" or "landscape"
  double scale = 1.0;
  std::string resolution;
  bool fullscreen = false;
  json device = json::object();
  static DisplayInfo from_json(const json& object);
};

struct RemoteControlInfo {
  long long current_type = 0;     // currentType
  std::string current_type_name;  // currentTypeName
  std::string current_type_key;   // currentTypeKey
  bool visible = false;
  json supported_types = json::array();  // supportedTypes: list of maps
  static RemoteControlInfo from_json(const json& object);
};

struct SimulatorStatus {
  bool success = false;
  std::string status;
  std::string simulator;
  std::string timestamp;
  static SimulatorStatus from_json(const json& object);
};

}  // namespace kavro
