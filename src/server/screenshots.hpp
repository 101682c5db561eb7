#pragma once
// Taking a screenshot of the simulator for the screen tools: which process's window, how it is
// captured (at once, or once the screen is still), and the content items it becomes.
#include <boost/asio/awaitable.hpp>
#include <optional>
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
};

// The screenshot's content items: one text, then the image, or a link to the file it was saved
// to. Throws CaptureError with the text that says what to do.
boost::asio::awaitable<json> take_screenshot(ToolContext& context, const ShotRequest& request);

// The simulator whose window the screen tools capture (ProcessManager::simulator_to_show).
// Throws CaptureError when none runs.
boost::asio::awaitable<long long> simulator_pid(ToolContext& context);

}  // namespace kavro
