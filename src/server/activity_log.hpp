#pragma once
// What was done to the simulator, for the live view: the last tool calls of every client of this
// server, newest first, each with its time, tool, arguments in short and the first line of its
// answer, failures marked.
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "json.hpp"
#include "server/tool_result.hpp"

namespace kavro {

class ActivityLog {
 public:
  static constexpr std::size_t kKept = 20;

  void record(std::string_view tool, const json& arguments, const ToolResult& result);
  // The newest sequence number (0: nothing yet).
  std::uint64_t latest() const { return next_ - 1; }
  // {"sequence": latest, "calls": [newest first]}, the calls as the view shows them.
  json entries() const;

 private:
  struct Entry {
    std::uint64_t sequence;
    std::string time, tool, arguments, answer;
    bool failed;
  };
  std::deque<Entry> entries_;
  std::uint64_t next_ = 1;
};

}  // namespace kavro
