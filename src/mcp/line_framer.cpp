/*
 * Turns chunks of bytes, cut anywhere, into line events. The buffer carries an unfinished line
 * from one feed to the next, and a flag carries the state of being inside an over-long one.
 */
#include "mcp/line_framer.hpp"

namespace kavro::mcp {

void LineFramer::emit(std::vector<InputEvent>& out) {
  if (!buffer_.empty() && buffer_.back() == '\r') buffer_.pop_back();
  out.push_back({InputEvent::Kind::Line, std::move(buffer_)});
  // A moved-from string has unspecified contents, and the next line is appended to this buffer.
  buffer_.clear();
}

void LineFramer::feed(std::string_view bytes, std::vector<InputEvent>& out) {
  while (!bytes.empty()) {
    const auto nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (skipping_) {
      if (nl == std::string_view::npos) return;
      skipping_ = false;
    } else if (buffer_.size() + part.size() > max_line_ + 1) {
      // +1 leaves room for the '\r' of a "\r\n" ending at exactly the limit.
      buffer_.clear();
      buffer_.shrink_to_fit();
      out.push_back({InputEvent::Kind::Overlong, {}});
      // If the line feed is already in this chunk, nothing is left to skip and the next line
      // starts right after it.
      skipping_ = nl == std::string_view::npos;
    } else {
      buffer_.append(part);
      if (nl != std::string_view::npos) emit(out);
    }
    if (nl == std::string_view::npos) return;
    bytes.remove_prefix(nl + 1);
  }
}

void LineFramer::finish(std::vector<InputEvent>& out) {
  if (!skipping_ && !buffer_.empty()) emit(out);
  skipping_ = false;
  out.push_back({InputEvent::Kind::End, {}});
}

}  // namespace kavro::mcp
