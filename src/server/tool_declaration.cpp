#include "server/tool_declaration.hpp"

namespace kavro {

namespace {

json annotations(const ToolHints& hints) {
  json out = {{"title", hints.title}, {"readOnlyHint", hints.effect == Effect::ReadOnly}};
  if (hints.effect != Effect::ReadOnly) {
    out["destructiveHint"] = hints.effect == Effect::Destructive;
    out["idempotentHint"] = hints.effect == Effect::Idempotent;
  }
  out["openWorldHint"] = false;  // the simulator on this machine, nothing beyond it
  return out;
}

}  // namespace

json Tool::definition(bool annotated) const {
  json tool = {{"name", name}, {"description", description}, {"inputSchema", input_schema()}};
  if (annotated) tool["annotations"] = annotations(hints);
  if (view.opens) tool["_meta"] = {{"ui", {{"resourceUri", view.opens}}}};
  if (view.view_only) tool["_meta"] = {{"ui", {{"visibility", json::array({"app"})}}}};
  return tool;
}

}  // namespace kavro
