#pragma once
// The fixed vocabularies of the remote control and the display.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "validation/integer_range.hpp"

namespace kavro {

struct KeyDescription {
  std::string_view key;
  std::string_view description;
};

// The 44 remote keys in table order, each with its description.
extern const std::array<KeyDescription, 44> KEY_DESCRIPTIONS;
extern const std::array<std::string_view, 44> SUPPORTED_REMOTE_KEYS;

struct KeyCategory {
  std::string_view name;
  std::vector<std::string_view> keys;
};
extern const std::array<KeyCategory, 8> KEY_CATEGORIES;

// How long a key press lasts unless the caller says, and the range a caller may ask for, in
// milliseconds.
inline constexpr long long kDefaultPressDuration = 100;
inline constexpr IntegerRange kPressDurations{10, 5000};

extern const std::array<std::string_view, 4> SUPPORTED_REMOTE_TYPES;
extern const std::array<double, 4> SUPPORTED_SCALES;
extern const std::array<std::string_view, 2> SUPPORTED_RESOLUTIONS;
extern const std::array<std::string_view, 2> ORIENTATIONS;
extern const std::array<std::string_view, 2> APP_TYPES;

// The key's description, or nothing for a name outside the table.
const std::string_view* find_key_description(std::string_view key);
bool is_supported_remote_key(std::string_view key);

// "other" for names outside every category.
std::string_view get_key_category(std::string_view key);

// The supported scales as the texts write them ("1.0, 0.75, 0.5, 0.25").
std::string scale_list_text();

// One "{key} ({description})" line per name, joined by "\n".
std::string format_key_list(const std::vector<std::string>& keys);

}  // namespace kavro
