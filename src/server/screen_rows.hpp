#pragma once
// The argument rows that several screen tools share, each with its own description (and range):
// a new file to write to, and the width the picture is given in.
#include "server/tool_declaration.hpp"
#include "validation/integer_range.hpp"
#include "validation/screen_validators.hpp"

namespace kavro {

template <class Record>
Field<Record> save_to_row(Store<Record> member, const char* description) {
  return {.name = "save_to",
          .member = member,
          .schema = {.type = "string", .description = description},
          .fallback = nullptr,
          .check = {.validator = validate_save_to, .invalid = "Invalid save_to"},
          .logged_as = "save_to"};
}

// 1280 unless the client says otherwise.
template <class Record>
Field<Record> max_width_row(Store<Record> member, const char* description, IntegerRange range) {
  return {.name = "max_width",
          .member = member,
          .schema = {.type = "number", .description = description, .shows_default = true, .range = range},
          .fallback = 1280,
          .check = {.within = {.noun = "Maximum width", .one_text = true}, .invalid = "Invalid maximum width"}};
}

}  // namespace kavro
