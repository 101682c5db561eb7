#pragma once
// One JSON type for the whole server: keeps member order and the integer/real distinction.
#include <nlohmann/json.hpp>

namespace kavro {
using json = nlohmann::ordered_json;
}  // namespace kavro
