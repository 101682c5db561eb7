#pragma once
// The one test of whether a failure is the cancellation of the work that met it (a request the
// client cancelled, a report cut off at the end of input) rather than an ordinary failure.
#include <boost/asio/cancellation_state.hpp>
#include <exception>

namespace kavro {

// The failure is an aborted asynchronous operation.
bool is_cancellation(const std::exception_ptr& failure);

// The coroutine whose cancellation state this is (`co_await this_coro::cancellation_state`) was
// cancelled, or the failure is an aborted operation. Callers let such failures through
// untouched: they are neither logged nor turned into a tool's text. (The state is awaited by
// the caller: awaiting a nested coroutine in a cancelled one throws at once.)
bool is_cancelled(const boost::asio::cancellation_state& state, const std::exception_ptr& failure);

}  // namespace kavro
