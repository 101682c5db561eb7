/*
 * Converts a JSON argument to the type of its record member, and builds the JSON record that lists
 * a tool. DeclaredTool::take runs a field's checks first, then reaches a `taken` specialisation
 * through `into`. A field may have no check, so the typed conversions test the value themselves
 * and throw the field's refusal text.
 */
#include "server/tool_declaration.hpp"

#include "errors/errors.hpp"
#include "process/process_manager.hpp"
#include "validation/conversions.hpp"

namespace kavro {

namespace {

json annotations(const ToolHints& hints) {
  json out = {{"title", hints.title}, {"readOnlyHint", hints.effect == Effect::ReadOnly}};
  // A read-only tool gets neither hint; Effect::Changes gets both as false.
  if (hints.effect != Effect::ReadOnly) {
    out["destructiveHint"] = hints.effect == Effect::Destructive;
    out["idempotentHint"] = hints.effect == Effect::Idempotent;
  }
  out["openWorldHint"] = false;  // the simulator on this machine, nothing beyond it
  return out;
}

}  // namespace

template <>
json taken<json>(const json& value, const char*) {
  return value;
}

template <>
bool taken<bool>(const json& value, const char* invalid) {
  // The integer 1 passes, while 1.0, null, arrays and objects are refused before the conversion.
  if (!value.is_boolean() && !value.is_number_integer() && !value.is_string()) throw ValidationError(invalid);
  return force_flag_meaning(value);
}

template <>
long long taken<long long>(const json& value, const char* invalid) {
  const auto n = to_integer(value);
  if (!n) throw ValidationError(invalid);
  return *n;
}

template <>
WholeNumber taken<WholeNumber>(const json& value, const char* invalid) {
  return {taken<long long>(value, invalid), value};
}

template <>
std::optional<std::string> taken<std::optional<std::string>>(const json& value, const char* invalid) {
  // Null means no text, while an empty string stays a present one.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw ValidationError(invalid);
  return value.get<std::string>();
}

template <>
std::string taken<std::string>(const json& value, const char* invalid) {
  if (!value.is_string()) throw ValidationError(invalid);
  return value.get<std::string>();
}

template <>
ImageFormat taken<ImageFormat>(const json& value, const char* invalid) {
  // get_ref throws on a non-string, so the type is tested first; an unknown name also leaves the
  // row null.
  const ImageFormatRow* row = value.is_string() ? image_format_named(value.get_ref<const std::string&>()) : nullptr;
  if (!row) throw ValidationError(invalid);
  return row->format;
}

json Tool::definition(bool annotated) const {
  json tool = {{"name", name}, {"description", description}, {"inputSchema", input_schema()}};
  if (output.schema) tool["outputSchema"] = output.schema();
  if (annotated) tool["annotations"] = annotations(hints);
  if (view.opens) tool["_meta"] = {{"ui", {{"resourceUri", view.opens}}}};
  // This assignment replaces `_meta` whole rather than merging with the view's resourceUri.
  if (view.view_only) tool["_meta"] = {{"ui", {{"visibility", json::array({"app"})}}}};
  return tool;
}

}  // namespace kavro
