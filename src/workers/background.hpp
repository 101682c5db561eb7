#pragma once
// Work that outlives the call that started it (a recording's loop, a capture its callers share,
// the display's rest once captures stop) is handed to one owner: the server's, which cancels it
// and waits for it when the server ends. What starts it gives back what cancels it alone.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>

namespace kavro {

using CancelWork = std::function<void()>;
using StartBackground = std::function<CancelWork(boost::asio::awaitable<void>)>;

// For a part used without the server (a test, a benchmark): the work runs on the executor and
// nobody waits for it.
StartBackground unowned_on(boost::asio::any_io_executor executor);

}  // namespace kavro
