/*
 * Turns the simulator's window into the content items of an answer, with the image either inline
 * as base64 or written to a new file and linked. take_screenshot drives the work: it checks the
 * path, finds the process, captures the window (repeatedly when a still screen is wanted), encodes
 * the last capture, then writes or embeds it. Looking at and writing the client's path happens on
 * a file worker. Refusals are thrown as CaptureError, with text that tells the client what to do
 * next.
 */
#include "server/screen_family.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <filesystem>

#include "capture/window_capture.hpp"
#include "capture/window_frames.hpp"
#include "platform/new_file.hpp"
#include "text/base64.hpp"
#include "text/letter_case.hpp"

namespace kavro {

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// The extensions are held as views, so the text in the format's row has to outlive these rules.
// The label completes the refusals of checked_target, as in "must end in .png for a PNG
// screenshot".
SaveToRules screenshot_rules(ImageFormat format) {
  const ImageFormatRow& row = image_format(format);
  return {{row.extensions.begin(), row.extensions.end()}, std::string(row.label) + " screenshot", "screen.png",
          "A screenshot"};
}

// "1280x720 PNG, scaled from 1920x1080, 45 KB"
std::string picture_text(const Picture& sent, const Image& captured) {
  std::string text = std::to_string(sent.width) + "x" + std::to_string(sent.height) + " " +
                     std::string(image_format(sent.format).label);
  // Comparing the widths is enough because scaling keeps the aspect.
  text += sent.width == captured.width() ? ", not scaled" :
                                           ", scaled from " + std::to_string(captured.width()) + "x" + std::to_string(captured.height());
  return text + ", " + size_text(sent.bytes.size());
}

}  // namespace

// A screenshot or a recording goes to a new file only: overwriting is never what was asked.
[[noreturn]] void exists_already(const fs::path& path, const SaveToRules& rules) {
  throw CaptureError("save_to names something that exists already: " + path.string() + ". " + rules.noun +
                     " is saved to a new file only: choose a name that is not taken.");
}

// Below 10,240 bytes the count is exact; from there it is rounded to the nearest KB by adding half
// a KB before dividing. So 10,239 gives "10239 bytes", 10,240 gives "10 KB" and 46,592 (45.5 KB)
// gives "46 KB".
std::string size_text(std::size_t bytes) {
  if (bytes < 10 * 1024) return std::to_string(bytes) + " bytes";
  return std::to_string((bytes + 512) / 1024) + " KB";
}

fs::path checked_target(const std::string& save_to, const SaveToRules& rules) {
  // (Before the path is made absolute, which would make a device path look like a file's.)
  if (const auto why = not_an_ordinary_file(fs::path(save_to)))
    throw CaptureError("save_to does not name an ordinary file: " + save_to + " (" + *why + "). Choose another name.");
  std::error_code ec;
  // A relative path is resolved against the server's current directory, so later refusals show the
  // absolute path the client would really get.
  const fs::path path = fs::absolute(fs::path(save_to), ec);
  if (ec) throw CaptureError("save_to is not a usable path: " + save_to + ".");
  // Folders are refused before the ending is looked at, so that a client who names one is told to
  // add a file name, not an extension.
  if (fs::is_directory(path, ec))
    throw CaptureError("save_to names a folder: " + path.string() + ". Give the path of a file in it, for example " +
                       (path / rules.example).string() + ".");
  // Lower case on this side only: SHOT.PNG passes when the rules list .png, so the rules have to
  // list their extensions in lower case.
  const std::string extension = to_lower(path.extension().string());
  if (std::find(rules.extensions.begin(), rules.extensions.end(), extension) == rules.extensions.end()) {
    std::string endings;  // ".jpg or .jpeg"
    for (std::size_t i = 0; i < rules.extensions.size(); ++i) endings += (i ? " or " : "") + std::string(rules.extensions[i]);
    throw CaptureError("save_to must end in " + endings + " for a " + rules.kind + ": " + path.string() +
                       ". Choose a name that ends in " + endings + ".");
  }
  const fs::path folder = path.parent_path();
  if (!fs::is_directory(folder, ec))
    throw CaptureError("The folder of save_to does not exist: " + folder.string() + ". Create it first, or choose a path in a folder that exists.");
  // symlink_status looks at a link itself, so a dangling link counts as a name that is taken.
  // not_found is tested before ec because a missing path can set ec as well, and here missing is
  // the wanted outcome.
  const fs::file_type type = fs::symlink_status(path, ec).type();
  if (type == fs::file_type::not_found) return path;
  if (ec) throw CaptureError("save_to cannot be used: " + path.string() + ": " + ec.message() + ".");
  exists_already(path, rules);
}

std::string file_uri(const fs::path& path) {
  std::string text = path.generic_string();
  std::string uri = "file://";
  if (!text.empty() && text.front() != '/') uri += '/';  // C:/... on Windows
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Unsigned, because std::isalnum needs a non-negative value and c >> 4 has to stay within 0 to
  // 15 for bytes above 127.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c == ':') uri += static_cast<char>(c);
    else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 15];
    }
  }
  return uri;
}

asio::awaitable<long long> simulator_pid(ToolContext& context) {
  const std::optional<long long> pid = co_await context.processes.simulator_to_show();
  if (!pid) throw CaptureError("The simulator is not running: start it with start_simulator, then take the screenshot.");
  co_return *pid;
}

asio::awaitable<Shot> take_screenshot(ToolContext& context, const ShotRequest& request) {
  // The path a client names is looked at, and written, on a file worker.
  std::optional<fs::path> target;
  if (request.save_to) {
    // The lambda owns copies of the path and format. Checking first means a bad path is refused
    // before any capture or wait for a still screen.
    const auto check = [save_to = *request.save_to, format = request.format] {
      return checked_target(save_to, screenshot_rules(format));
    };
    target = co_await context.files.on_worker(check);
  }
  const long long pid = co_await simulator_pid(context);
  FramePtr captured = co_await context.frames.capture(pid);
  std::string still;
  if (request.wait_until_still_ms) {
    // Captures until two in a row are the same, or the time is up; the wait can be cancelled.
    const auto limit = std::chrono::milliseconds(*request.wait_until_still_ms);
    const auto start = std::chrono::steady_clock::now();
    asio::steady_timer pause(co_await asio::this_coro::executor);
    // The limit is tested before each pause, and the pause is not shortened to fit. With a limit
    // of 400 ms and instant captures, comparisons happen at about 150, 300 and 450 ms; if the last
    // one still differs, the loop ends with the note.
    for (;;) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      if (elapsed >= limit) {
        still = " The screen was still changing after " + std::to_string(limit.count()) + " ms.";
        break;
      }
      if (context.progress) context.progress(static_cast<double>(elapsed.count()), static_cast<double>(limit.count()));
      pause.expires_after(std::chrono::milliseconds(150));
      co_await pause.async_wait(asio::use_awaitable);
      FramePtr next = co_await context.frames.capture(pid);
      const bool same = next->fingerprint == captured->fingerprint;
      // The newer capture replaces the older one whether or not they match, so the picture shows
      // the latest screen even when time runs out.
      captured = std::move(next);
      if (same) break;
    }
  }
  const PicturePtr sent = co_await context.frames.picture(captured, request.max_width, request.format, request.quality);
  std::string picture = picture_text(*sent, captured->image);
  if (request.names_fingerprint) picture += "; fingerprint " + fingerprint_text(captured->fingerprint);
  if (target) {
    const auto write = [path = *target, sent] { return write_new_file(path, sent->bytes); };
    const NewFileOutcome written = co_await context.files.on_worker(write);
    if (written.outcome == NewFile::Exists) exists_already(*target, screenshot_rules(request.format));  // made meanwhile
    if (written.outcome == NewFile::Failed)
      throw CaptureError("Cannot write the screenshot to " + target->string() + ": check that the folder is writable.");
    // The text item comes first here and in the inline answer below; the take_screenshot handler
    // relies on that when it extends content[0]["text"].
    co_return Shot{json::array(
        {{{"type", "text"},
          {"text", "Saved the simulator's window (process " + std::to_string(pid) + ") to " + target->string() + ": " +
                       picture + "." + still}},
         {{"type", "resource_link"},
          {"uri", file_uri(*target)},
          {"name", target->filename().string()},
          {"mimeType", image_format(request.format).mime_type}}}), captured, sent};
  }
  co_return Shot{json::array({{{"type", "text"},
                               {"text", std::string(request.caption) + " (process " + std::to_string(pid) + "): " +
                                            picture + "." + still}},
                              {{"type", "image"},
                               {"data", base64(sent->bytes)},
                               {"mimeType", image_format(request.format).mime_type}}}),
                 captured, sent};
}

}  // namespace kavro
