// macOS (the portable path): the window server's list of windows, read through the system's
// JavaScript for Automation, and the system's screencapture of the chosen window id into a
// temporary PNG. Both run from argument lists, without a shell.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "capture/picture_workers.hpp"
#include "capture/window_capture.hpp"
#include "json.hpp"
#include "platform/private_folder.hpp"
#include "process/command_runner.hpp"

namespace kavro {

namespace {

// One JSON object per line for each window: owner pid, window id, size, layer, on screen.
constexpr const char* kWindowList =
    "ObjC.import('CoreGraphics');"
    "var list = ObjC.deepUnwrap(ObjC.castRefToObject($.CGWindowListCopyWindowInfo(0, 0))) || [];"
    "list.map(function (w) { return JSON.stringify({pid: w.kCGWindowOwnerPID, id: w.kCGWindowNumber,"
    " width: w.kCGWindowBounds.Width, height: w.kCGWindowBounds.Height, layer: w.kCGWindowLayer,"
    " onscreen: !!w.kCGWindowIsOnscreen}); }).join('\\n');";

constexpr const char* kPermission =
    "macOS did not let the server capture the simulator's window: allow the program that runs the server (your "
    "MCP host, or the terminal) under System Settings > Privacy & Security > Screen Recording, restart it, and "
    "try again.";

struct Window {
  long long id;
  long long area;
  bool onscreen;
};

// The process's largest window on the screen, from the list's lines; throws CaptureError when it
// shows none.
Window largest_window(const std::string& listing, long long pid) {
  std::optional<Window> largest;
  bool offscreen = false;
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const json w = json::parse(line, nullptr, false);
    if (!w.is_object() || w.value("pid", -1LL) != pid || w.value("layer", 0) != 0) continue;
    const long long area = static_cast<long long>(w.value("width", 0.0) * w.value("height", 0.0));
    if (!w.value("onscreen", false)) {
      offscreen = true;
      continue;
    }
    if (!largest || area > largest->area) largest = Window{w.value("id", 0LL), area, true};
  }
  if (largest) return *largest;
  if (offscreen) throw CaptureError("The simulator's window is minimised or hidden: restore it, then try again.");
  throw CaptureError("The simulator (process " + std::to_string(pid) + ") has no window on the screen. If it has "
                     "just started, wait a moment and try again.");
}

}  // namespace

// Nothing is kept between captures.
struct WindowCapture::Kept {};

WindowCapture::WindowCapture(PictureWorkers& workers, StartBackground start)
    : workers_(workers), start_(std::move(start)), kept_(std::make_shared<Kept>()) {}

WindowCapture::~WindowCapture() = default;

boost::asio::awaitable<CapturedImage> WindowCapture::capture(long long pid) {
  // (Argument lists are named: g++ 12 mishandles temporaries that live across a co_await.)
  const std::vector<std::string> list_windows = {"osascript", "-l", "JavaScript", "-e", kWindowList};
  CommandResult listing;
  try {
    listing = co_await run_command(list_windows);
  } catch (const std::system_error&) {
    throw CaptureError("The window list could not be read: osascript, which macOS ships, could not be started.");
  }
  if (listing.exit_status != 0) throw CaptureError(kPermission);
  const Window largest = largest_window(listing.output, pid);
  std::optional<PrivateFolder> folder;
  try {
    folder.emplace("kavro-screenshot");
  } catch (const std::system_error&) {
    throw CaptureError("The window could not be captured: no temporary folder could be made in " +
                       std::filesystem::temp_directory_path().string() + ".");
  }
  const std::filesystem::path file = folder->path() / "window.png";
  const std::vector<std::string> capture = {"screencapture", "-x", "-o", "-l" + std::to_string(largest.id),
                                           "-t", "png", file.string()};
  CommandResult captured;
  try {
    captured = co_await run_command(capture);
  } catch (const std::system_error&) {
    throw CaptureError("The window could not be captured: screencapture, which macOS ships, could not be started.");
  }
  if (captured.exit_status != 0) throw CaptureError(kPermission);
  const auto decode = [file] {
    std::ifstream in(file, std::ios::binary);
    return decode_png(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  };
  std::optional<Image> image = co_await workers_.on_worker(decode);
  if (!image) throw CaptureError(kPermission);
  co_return CapturedImage(std::move(*image));
}

}  // namespace kavro
