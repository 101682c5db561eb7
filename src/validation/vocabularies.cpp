/*
 * Holds the fixed lists of remote keys, categories, scales, resolutions and types, with the
 * lookups and texts built on them. The table of key descriptions is the source for the remote
 * keys: the list of supported names is copied from it at initialization, and asking whether a key
 * is supported means searching it for a description. The categories are a separate listing that
 * has to be kept in step by hand. The lists are constant, so the lookups change nothing.
 */
#include "validation/vocabularies.hpp"

#include <algorithm>

#include "text/value_text.hpp"

namespace kavro {

// The size is fixed in the type: an entry too many does not compile, but one too few leaves an
// entry with an empty name. A new key therefore means changing the count wherever it is written.
const std::array<KeyDescription, 44> KEY_DESCRIPTIONS = {{
    {"power", "Power button - Turn TV on/off"},
    {"source", "Source button - Switch input source"},
    {"1", "Number button 1"},
    {"2", "Number button 2"},
    {"3", "Number button 3"},
    {"4", "Number button 4"},
    {"5", "Number button 5"},
    {"6", "Number button 6"},
    {"7", "Number button 7"},
    {"8", "Number button 8"},
    {"9", "Number button 9"},
    {"0", "Number button 0"},
    {"minus", "Minus button"},
    {"prech", "Previous channel button"},
    {"volumeup", "Volume up button"},
    {"volumedown", "Volume down button"},
    {"mute", "Mute button"},
    {"channelup", "Channel up button"},
    {"channeldown", "Channel down button"},
    {"chlist", "Channel list button"},
    {"menu", "Menu button"},
    {"search", "Search button"},
    {"back", "Back button"},
    {"home", "Home button"},
    {"tools", "Tools button"},
    {"info", "Info button"},
    {"exit", "Exit button"},
    {"up", "Up arrow button"},
    {"left", "Left arrow button"},
    {"enter", "Enter/OK button"},
    {"right", "Right arrow button"},
    {"down", "Down arrow button"},
    {"red", "Red color button"},
    {"green", "Green color button"},
    {"yellow", "Yellow color button"},
    {"cyan", "Cyan color button"},
    {"rewind", "Rewind button"},
    {"ff", "Fast forward button"},
    {"record", "Record button"},
    {"play", "Play button"},
    {"pause", "Pause button"},
    {"stop", "Stop button"},
    {"rewind_", "Rewind skip button"},
    {"ff_", "Fast forward skip button"},
}};

namespace {
std::array<std::string_view, 44> key_names() {
  std::array<std::string_view, 44> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = KEY_DESCRIPTIONS[i].key;
  return names;
}
}  // namespace

// Must stay below KEY_DESCRIPTIONS, since objects in one source file are initialized in the order
// of their definitions and key_names reads that table.
const std::array<std::string_view, 44> SUPPORTED_REMOTE_KEYS = key_names();

// Each key of the table stands in exactly one category here. A key added only to the table would
// be reported as "other".
const std::array<KeyCategory, 8> KEY_CATEGORIES = {{
    {"basic", {"power", "source", "menu", "back", "home", "exit"}},
    {"numbers", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "minus"}},
    {"volume", {"volumeup", "volumedown", "mute"}},
    {"channel", {"channelup", "channeldown", "prech", "chlist"}},
    {"navigation", {"up", "down", "left", "right", "enter"}},
    {"colors", {"red", "green", "yellow", "cyan"}},
    {"media", {"rewind", "ff", "record", "play", "pause", "stop", "rewind_", "ff_"}},
    {"functions", {"search", "tools", "info"}},
}};

const std::array<std::string_view, 4> SUPPORTED_REMOTE_TYPES = {"basic", "smart2016",
                                                                "smartsignage", "hotel"};
// All four are exact in binary, which lets validate_scale compare with plain equality.
const std::array<double, 4> SUPPORTED_SCALES = {1.0, 0.75, 0.5, 0.25};
const std::array<std::string_view, 2> SUPPORTED_RESOLUTIONS = {"1920*1080", "3840*1080"};
const std::array<std::string_view, 2> ORIENTATIONS = {"portrait", "landscape"};
const std::array<std::string_view, 2> APP_TYPES = {"wgt", "html"};

// The match is exact, so "Power" is not found. The pointer leads into the constant table and stays
// valid while the program runs; callers must test it for null.
const std::string_view* find_key_description(std::string_view key) {
  for (const auto& entry : KEY_DESCRIPTIONS)
    if (entry.key == key) return &entry.description;
  return nullptr;
}

bool is_supported_remote_key(std::string_view key) { return find_key_description(key) != nullptr; }

std::string_view get_key_category(std::string_view key) {
  for (const auto& category : KEY_CATEGORIES)
    if (std::find(category.keys.begin(), category.keys.end(), key) != category.keys.end())
      return category.name;
  return "other";
}

std::string scale_list_text() {
  std::string out;
  for (double scale : SUPPORTED_SCALES) out += (out.empty() ? "" : ", ") + format_real(scale);
  return out;
}

// A name outside the table is kept with a general description, not refused: "up" and "jump" give
// "up (Up arrow button)" and "jump (Remote control button)" on two lines. No names give an empty
// text.
std::string format_key_list(const std::vector<std::string>& keys) {
  std::string out;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i) out += '\n';
    const auto* description = find_key_description(keys[i]);
    out += keys[i];
    out += " (";
    out += description ? *description : std::string_view("Remote control button");
    out += ')';
  }
  return out;
}

}  // namespace kavro
