#pragma once
// What the screen family's tools (screenshots, keys, reading, recording, the live view) share:
// which process's window, how a screenshot is taken (at once, or once the screen is still) and
// the content items it becomes, and the files a client names (save_to) and their links.
#include <boost/asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>
#include <string>

#include "capture/image_formats.hpp"
#include "json.hpp"
#include "server/tool_context.hpp"

namespace kavro {

struct ShotRequest {
  const char* caption = "Screenshot of the simulator's window";  // the text's first words
  ImageFormat format = ImageFormat::Png;
  int quality = 80;
  int max_width = 1280;
  std::optional<std::string> save_to;
  std::optional<long long> wait_until_still_ms;  // wait for two equal captures, up to this long
  bool names_fingerprint = false;  // the text names the picture's fingerprint (a client may send it back)
};

// What a save_to must be: a path whose folder exists, that names nothing yet, whose name ends in
// one of the extensions; `kind` and `noun` name what is saved in the refusals ("PNG screenshot",
// "A screenshot"), `example` a file name to suggest.
struct SaveToRules {
  std::vector<std::string_view> extensions;
  std::string kind;
  const char* example;
  const char* noun;
};
// The absolute path of the new file to write; throws CaptureError with the refusal.
std::filesystem::path checked_target(const std::string& save_to, const SaveToRules& rules);
// Throws CaptureError: the path names something already.
[[noreturn]] void exists_already(const std::filesystem::path& path, const SaveToRules& rules);
// A file's path as a file: URI (for a resource_link).
std::string file_uri(const std::filesystem::path& path);
// "812 bytes", "45 KB"
std::string size_text(std::size_t bytes);

// A screenshot: its content items (one text, then the image, or a link to the file it was saved
// to), and the capture and picture they came from.
struct Shot {
  json content;
  FramePtr frame;
  PicturePtr picture;
};
// Throws CaptureError with the text that says what to do.
boost::asio::awaitable<Shot> take_screenshot(ToolContext& context, const ShotRequest& request);

// The simulator whose window the screen tools capture (ProcessManager::simulator_to_show).
// Throws CaptureError when none runs.
boost::asio::awaitable<long long> simulator_pid(ToolContext& context);

}  // namespace kavro
