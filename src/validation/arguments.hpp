/*
 * Plain records, each filled by its own static from_json, which does all the checking. The members
 * are public, so a record filled by hand has had no checks.
 */
#pragma once
// Typed argument records that check themselves when built; construction throws ValueError.
#include <string>

#include "json.hpp"
#include "validation/vocabularies.hpp"

namespace kavro {

struct RemotePressArgs {
  std::string key;
  // Stays in force when the JSON has no duration or a null one.
  long long duration = kDefaultPressDuration;
  static RemotePressArgs from_json(const json& values);
};

struct InstallAppArgs {
  std::string path;
  // Used without a check against APP_TYPES.
  std::string type = "wgt";
  static InstallAppArgs from_json(const json& values);
};

struct UninstallAppArgs {
  std::string app_id;
  static UninstallAppArgs from_json(const json& values);
};

struct SetOrientationArgs {
  std::string orientation;
  static SetOrientationArgs from_json(const json& values);
};

struct SetScaleArgs {
  // from_json always overwrites this, because scale is a required field.
  double scale = 1.0;
  static SetScaleArgs from_json(const json& values);
};

struct SetResolutionArgs {
  std::string resolution;
  static SetResolutionArgs from_json(const json& values);
};

struct ChangeRemoteTypeArgs {
  std::string type;
  static ChangeRemoteTypeArgs from_json(const json& values);
};

}  // namespace kavro
