#pragma once
// Where the answers of one input go (inside the layer): straight to the input's outlet, or, for a
// batch, first into one array that leaves once every message of the batch is answered; and the
// calls the input started, which cancelling it ends.
#include <memory>
#include <optional>
#include <vector>

#include "mcp/mcp_server.hpp"
#include "mcp/task_group.hpp"

namespace kavro::mcp {

// A tools/call in progress: the handle that cancels it, and whether it was.
struct CallInFlight {
  TaskGroup::Handle task;
  bool cancelled = false;
};
// Cancels the call once; it is then not answered.
void cancel_call(CallInFlight& call);

struct Route {
  Route() = default;
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;
  // The input is handled: every answer delivered, every call it started ended.
  ~Route() {
    if (handled) handled();
  }

  Outlet outlet;
  bool batch = false;
  std::function<void()> handled;  // told when it is
  Outgoing responses{json::array()};
  std::size_t outstanding = 1;
  std::vector<std::weak_ptr<CallInFlight>> calls;
};
using AnswerRoute = std::shared_ptr<Route>;

// Delivers the answer (or none) of one message of the input, and closes a batch after its last.
void deliver(const AnswerRoute& route, std::optional<Outgoing> response);

}  // namespace kavro::mcp
