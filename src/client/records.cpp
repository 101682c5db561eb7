/*
 * Turns parsed JSON into typed records, stopping with ValueError at the first member that is
 * missing or of the wrong type. Each from_json reads its members through small typed helpers,
 * which share one lookup and one wording for type errors. Nested JSON is checked only for its
 * outer shape and then copied as it is. Members that no record asks for are ignored.
 */
#include "client/records.hpp"

#include "errors/value_error.hpp"
#include "validation/vocabularies.hpp"

namespace kavro {

namespace {

// Returns a reference into the object, so it must not outlive it. A member present as null is
// found here and then refused by the caller's type check.
const json& require(const json& object, const char* record, const char* member) {
  if (!object.is_object())
    throw ValueError(std::string(record) + ": expected a JSON object, got " + object.type_name());
  auto it = object.find(member);
  if (it == object.end()) throw ValueError(std::string(record) + "." + member + ": field required");
  return *it;
}

[[noreturn]] void wrong_type(const char* record, const char* member, const char* expected,
                             const json& value) {
  // A string in place of a scale reads "DisplayInfo.scale: expected a number, got string".
  throw ValueError(std::string(record) + "." + member + ": expected " + expected + ", got " +
                   value.type_name());
}

std::string text(const json& o, const char* record, const char* member) {
  const json& v = require(o, record, member);
  if (!v.is_string()) wrong_type(record, member, "a string", v);
  return v.get<std::string>();
}

long long integer(const json& o, const char* record, const char* member) {
  const json& v = require(o, record, member);
  // A number parsed as floating point fails here even when whole, so 5 passes and 5.0 does not.
  if (!v.is_number_integer()) wrong_type(record, member, "an integer", v);
  // Non-negative integers are parsed as unsigned, so 9223372036854775808 would pass the first test
  // and turn negative when converted to long long.
  if (v.is_number_unsigned() && v.get<unsigned long long>() > 9223372036854775807ULL)
    wrong_type(record, member, "an integer in range", v);
  return v.get<long long>();
}

bool boolean(const json& o, const char* record, const char* member) {
  const json& v = require(o, record, member);
  if (!v.is_boolean()) wrong_type(record, member, "a boolean", v);
  return v.get<bool>();
}

}  // namespace

RemoteKey RemoteKey::from_json(const json& o) {
  // Values are matched to fields by position, so this order must follow the declaration in the
  // struct. Braced lists evaluate left to right, which also fixes which bad member is reported
  // first.
  return {text(o, "RemoteKey", "name"), text(o, "RemoteKey", "id"), integer(o, "RemoteKey", "code"),
          text(o, "RemoteKey", "description")};
}

AppInfo AppInfo::from_json(const json& o) {
  AppInfo app;
  app.id = text(o, "AppInfo", "id");
  app.name = text(o, "AppInfo", "name");
  app.version = text(o, "AppInfo", "version");
  app.type = text(o, "AppInfo", "type");
  // The one optional member has three outcomes: absent keeps the default "Unknown", null clears
  // the value, and a string replaces it. The earlier reads have already proved that o is an
  // object.
  if (auto it = o.find("install_date"); it != o.end()) {
    if (it->is_null()) app.install_date.reset();
    else if (it->is_string()) app.install_date = it->get<std::string>();
    else wrong_type("AppInfo", "install_date", "a string or null", *it);
  }
  app.path = text(o, "AppInfo", "path");
  return app;
}

DisplayInfo DisplayInfo::from_json(const json& o) {
  DisplayInfo d;
  d.orientation = text(o, "DisplayInfo", "orientation");
  // The comparison is exact, so "Portrait" with a capital is refused.
  if (d.orientation != ORIENTATIONS[0] && d.orientation != ORIENTATIONS[1])
    throw ValueError("DisplayInfo.orientation: unexpected value '" + d.orientation + "'");
  const json& scale = require(o, "DisplayInfo", "scale");
  // Whole numbers are accepted too: 2 becomes 2.0.
  if (!scale.is_number()) wrong_type("DisplayInfo", "scale", "a number", scale);
  d.scale = scale.get<double>();
  d.resolution = text(o, "DisplayInfo", "resolution");
  d.fullscreen = boolean(o, "DisplayInfo", "fullscreen");
  const json& device = require(o, "DisplayInfo", "device");
  if (!device.is_object()) wrong_type("DisplayInfo", "device", "an object", device);
  d.device = device;
  return d;
}

RemoteControlInfo RemoteControlInfo::from_json(const json& o) {
  RemoteControlInfo r;
  r.current_type = integer(o, "RemoteControlInfo", "currentType");
  r.current_type_name = text(o, "RemoteControlInfo", "currentTypeName");
  r.current_type_key = text(o, "RemoteControlInfo", "currentTypeKey");
  r.visible = boolean(o, "RemoteControlInfo", "visible");
  const json& types = require(o, "RemoteControlInfo", "supportedTypes");
  if (!types.is_array()) wrong_type("RemoteControlInfo", "supportedTypes", "a list", types);
  // All elements are checked before the list is copied, so one that is not an object rejects the
  // record.
  for (const auto& t : types)
    if (!t.is_object()) wrong_type("RemoteControlInfo", "supportedTypes", "a list of objects", t);
  r.supported_types = types;
  return r;
}

SimulatorStatus SimulatorStatus::from_json(const json& o) {
  return {boolean(o, "SimulatorStatus", "success"), text(o, "SimulatorStatus", "status"),
          text(o, "SimulatorStatus", "simulator"), text(o, "SimulatorStatus", "timestamp")};
}

}  // namespace kavro
