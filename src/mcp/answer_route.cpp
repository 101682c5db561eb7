/*
 * Cancels calls still in progress through weak references, and passes an answer to the input's
 * outlet at once or, for a batch, gathers it until the outstanding count reaches zero.
 */
#include "mcp/answer_route.hpp"

namespace kavro::mcp {

void cancel_call(CallInFlight& call) {
  if (call.cancelled) return;
  call.cancelled = true;
  call.task.cancel();
}

void InputCalls::cancel() const {
  if (!route_) return;
  for (const auto& weak : route_->calls)
    if (auto call = weak.lock()) cancel_call(*call);
}

void deliver(const AnswerRoute& route, std::optional<Outgoing> response) {
  if (!route->batch) {
    if (route->outlet.deliver) route->outlet.deliver(std::move(response));
    return;
  }
  if (response) route->responses.append(std::move(*response));
  // A batch whose messages all gave no answer delivers nullopt, not an empty array.
  if (--route->outstanding == 0 && route->outlet.deliver)
    route->outlet.deliver(route->responses.message.empty() ? std::nullopt
                                                           : std::optional<Outgoing>(std::move(route->responses)));
}

}  // namespace kavro::mcp
