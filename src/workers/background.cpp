#include "workers/background.hpp"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <exception>
#include <memory>

namespace kavro {

namespace asio = boost::asio;

StartBackground unowned_on(asio::any_io_executor executor) {
  return [executor](asio::awaitable<void> work) -> CancelWork {
    auto signal = std::make_shared<asio::cancellation_signal>();
    // The signal holds what co_spawn placed in its slot, which the coroutine touches until it has
    // wound down: it is let go on a later turn of the loop than the one the work ends in.
    asio::co_spawn(executor, std::move(work),
                   asio::bind_cancellation_slot(signal->slot(), [executor, signal](std::exception_ptr) {
                     asio::post(executor, [held = signal]() mutable { held.reset(); });
                   }));
    return [weak = std::weak_ptr(signal)] {
      if (auto s = weak.lock()) s->emit(asio::cancellation_type::terminal);
    };
  };
}

}  // namespace kavro
