#pragma once
// Splits a byte stream into newline-delimited messages without ever buffering more than
// one line's limit: an over-long line is reported once and its remainder skipped.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kavro::mcp {

struct InputEvent {
  enum class Kind { Line, Overlong, End };
  Kind kind = Kind::End;
  std::string text;  // the line without its "\n" or "\r\n"
};

class LineFramer {
 public:
  explicit LineFramer(std::size_t max_line) : max_line_(max_line) {}

  // Feeds bytes; complete lines and over-long notices are appended to out.
  void feed(std::string_view bytes, std::vector<InputEvent>& out);
  // End of input: a last line without a line feed still counts.
  void finish(std::vector<InputEvent>& out);

 private:
  void emit(std::vector<InputEvent>& out);

  std::size_t max_line_;
  std::string buffer_;
  bool skipping_ = false;
};

}  // namespace kavro::mcp
