/*
 * Turns the vocabularies of keys, types, orientations, resolutions, scales and image formats into
 * JSON arrays for the input schemas, building a new array at each call and keeping the
 * vocabulary's order.
 */
#include "server/schema_choices.hpp"

#include <cmath>

#include "capture/image_formats.hpp"
#include "validation/vocabularies.hpp"

namespace kavro {

namespace {

template <class List>
json choices(const List& items) {
  // Starting from array() makes an empty list come out as [] and not as null.
  json out = json::array();
  for (const auto& item : items) out.push_back(item);
  return out;
}

}  // namespace

json remote_key_choices() { return choices(SUPPORTED_REMOTE_KEYS); }
json app_type_choices() { return choices(APP_TYPES); }
json orientation_choices() { return choices(ORIENTATIONS); }
json resolution_choices() { return choices(SUPPORTED_RESOLUTIONS); }
json remote_type_choices() { return choices(SUPPORTED_REMOTE_TYPES); }
json image_format_choices() {
  json out = json::array();
  for (const ImageFormatRow& row : image_formats()) out.push_back(row.name);
  return out;
}

// A whole scale is written as an integer (1, not 1.0), as the catalogue has always shown it.
json scale_choices() {
  json out = json::array();
  for (double scale : SUPPORTED_SCALES) {
    // 2.0 equals its truncation and goes out as 2; 0.5 truncates to 0 and stays a fraction.
    if (std::trunc(scale) == scale) out.push_back(static_cast<long long>(scale));
    else out.push_back(scale);
  }
  return out;
}

}  // namespace kavro
