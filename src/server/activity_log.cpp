/*
 * Keeps the latest 20 tool calls in memory as short texts ready to be shown. record condenses a
 * call and puts it at the front, dropping the oldest from the back; entries turns the list into
 * JSON together with the latest sequence number, by which a reader can notice new calls.
 */
#include "server/activity_log.hpp"

#include <chrono>

#include "text/time_text.hpp"
#include "text/utf8.hpp"

namespace kavro {

namespace {

// At most `most` bytes of the text, cut at a character and marked when cut.
std::string shortened(const std::string& text, std::size_t most) {
  if (text.size() <= most) return text;
  // Bytes of the form 10xxxxxx continue a UTF-8 character. With most at 120 and a three-byte
  // character at 118 to 120, cut steps back to 118.
  std::size_t cut = most;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  return text.substr(0, cut) + "…";
}

}  // namespace

void ActivityLog::record(std::string_view tool, const json& arguments, const ToolResult& result) {
  std::string answer;
  if (!result.content.empty() && result.content[0].is_object() && result.content[0].value("type", "") == "text") {
    const std::string text = result.content[0].value("text", "");
    answer = text.substr(0, text.find('\n'));
  }
  const std::string args = arguments.is_object() && !arguments.empty()
                               ? arguments.dump(-1, ' ', false, json::error_handler_t::replace)
                               : "";
  // Invalid bytes are replaced because a strict JSON dump of the entries would throw on them.
  entries_.push_front({next_++, clock_time(std::chrono::system_clock::now()), std::string(tool),
                       replace_invalid_utf8(shortened(args, 120)), replace_invalid_utf8(shortened(answer, 200)),
                       result.is_error});
  if (entries_.size() > kKept) entries_.pop_back();
}

json ActivityLog::entries() const {
  json calls = json::array();
  for (const Entry& e : entries_)
    calls.push_back({{"time", e.time},
                     {"tool", e.tool},
                     {"arguments", e.arguments},
                     {"answer", e.answer},
                     {"failed", e.failed}});
  return {{"sequence", latest()}, {"calls", std::move(calls)}};
}

}  // namespace kavro
