#pragma once
// Reading tool arguments and simulator answers in handlers.
#include <string>

#include "json.hpp"

namespace kavro {

// The argument as received, or the handler's default when it is absent.
inline json arg_or(const json& arguments, const char* name, json fallback) {
  if (arguments.is_object())
    if (auto it = arguments.find(name); it != arguments.end()) return *it;
  return fallback;
}

// An answer member counts as set when present and not null, false, 0 or empty.
inline bool is_set(const json& answer, const char* name) {
  if (!answer.is_object()) return false;
  auto it = answer.find(name);
  if (it == answer.end()) return false;
  const json& v = *it;
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0.0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  if (v.is_array() || v.is_object()) return !v.empty();
  return true;
}

}  // namespace kavro
