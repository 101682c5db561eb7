#pragma once
// The enumerations of the input schemas, each built from its vocabulary.
#include "json.hpp"

namespace kavro {

json remote_key_choices();
json app_type_choices();
json orientation_choices();
json scale_choices();
json resolution_choices();
json remote_type_choices();
json image_format_choices();

}  // namespace kavro
