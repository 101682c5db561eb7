// macOS (the portable path): the system's own text recognition (the Vision framework), reached
// through JavaScript for Automation as the window list is. The prepared picture goes to a private
// folder as a PNG; osascript, run from an argument list on the reading thread, gives back one
// JSON object a line for each line of text it found, its box a part of the picture's size.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <system_error>

#include "json.hpp"
#include "platform/child_spawn.hpp"
#include "platform/private_folder.hpp"
#include "reading/screen_reader.hpp"
#include "reading/text_engine.hpp"

namespace kavro {

namespace {

// Each line: its text, its confidence (0 to 1), and its box with the origin at the bottom left.
constexpr const char* kRecognise =
    "ObjC.import('Foundation'); ObjC.import('Vision');"
    "function run(argv) {"
    " var request = $.VNRecognizeTextRequest.alloc.init;"
    " request.recognitionLevel = 0; request.usesLanguageCorrection = false;"
    " var handler = $.VNImageRequestHandler.alloc.initWithURLOptions($.NSURL.fileURLWithPath(argv[0]), $({}));"
    " if (!handler.performRequestsError($([request]), null)) throw new Error('not read');"
    " var found = request.results, lines = [];"
    " for (var i = 0; i < found.count; i++) {"
    "  var o = found.objectAtIndex(i), best = o.topCandidates(1).objectAtIndex(0), b = o.boundingBox;"
    "  lines.push(JSON.stringify({text: best.string.js, confidence: best.confidence, x: b.origin.x, y: b.origin.y,"
    " width: b.size.width, height: b.size.height}));"
    " }"
    " return lines.join('\\n');"
    "}";

constexpr const char* kFailed =
    "The screen's text could not be read: macOS's text recognition (through osascript) failed. It needs macOS 10.15 "
    "or later.";

// What the command wrote to its standard output, once it ended with status 0; nothing otherwise.
std::optional<std::string> output_of(const std::vector<std::string>& argv) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  long long pid = 0;
  try {
    pid = spawn_child({.argv = argv, .stdout_fd = pipe_fds[1]});
  } catch (const std::system_error&) {
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    return std::nullopt;
  }
  ::close(pipe_fds[1]);
  std::string output;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) output.append(buffer, static_cast<std::size_t>(got));
    else if (got == 0 || errno != EINTR) break;
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

class SystemTextEngine final : public TextEngine {
 public:
  std::vector<FoundLine> read(const TextPicture& picture) override {
    std::vector<FoundLine> lines;
    if (picture.pixels.empty()) return lines;
    std::optional<PrivateFolder> folder;
    try {
      folder.emplace("kavro-reading");
    } catch (const std::system_error&) {
      throw ReadingUnavailable(kFailed);
    }
    const std::filesystem::path file = folder->path() / "screen.png";
    std::ofstream(file, std::ios::binary) << encode_png(grey_image(picture));
    const auto output = output_of({"osascript", "-l", "JavaScript", "-e", kRecognise, file.string()});
    if (!output) throw ReadingUnavailable(kFailed);
    std::istringstream found(*output);
    for (std::string text; std::getline(found, text);) {
      const json line = json::parse(text, nullptr, false);
      if (!line.is_object() || !line.contains("text") || !line["text"].is_string()) continue;
      lines.push_back(placed(line, picture));
    }
    return lines;
  }

 private:
  static Image grey_image(const TextPicture& picture) {
    std::vector<std::uint32_t> pixels(picture.pixels.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0x010101u * picture.pixels[i];
    return Image(picture.width, picture.height, std::move(pixels));
  }
  // A line on the picture's pixels: its box turned the right way up and scaled.
  static FoundLine placed(const json& line, const TextPicture& picture) {
    const double x = line.value("x", 0.0), y = line.value("y", 0.0);
    const double width = line.value("width", 0.0), height = line.value("height", 0.0);
    const int left = static_cast<int>(std::floor(x * picture.width));
    const int top = static_cast<int>(std::floor((1 - y - height) * picture.height));
    return {line["text"].get<std::string>(), left, top,
            static_cast<int>(std::ceil((x + width) * picture.width)) - left,
            static_cast<int>(std::ceil((1 - y) * picture.height)) - top, 100 * line.value("confidence", 0.0)};
  }
};

}  // namespace

std::unique_ptr<TextEngine> load_text_engine(std::string&) { return std::make_unique<SystemTextEngine>(); }

}  // namespace kavro
