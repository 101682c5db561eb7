#pragma once
// What a recording shows of a tool call: "press_keys right, right, down" (the first argument's
// value, then the others by name).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json.hpp"

namespace kavro {

class Recorder;

std::string call_caption(std::string_view tool, const json& arguments);

// Finished recordings are resources too, at the file: URI stop_recording links to, for a client
// that does not share the server's file system (over HTTP): their records, and a recording's
// contents (video/webm, up to kRecordingReadBound; a larger one says where the file is).
inline constexpr std::uint64_t kRecordingReadBound = 32ull << 20;
json recording_resources(const Recorder& recorder);
std::optional<json> read_recording(const Recorder& recorder, const std::string& uri);

}  // namespace kavro
