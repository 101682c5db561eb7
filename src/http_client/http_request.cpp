// One exchange with its overall limit, over a kept-alive connection of the pool or a new one;
// a kept-alive connection that the peer had closed is replaced once, for a request that may go
// twice.
#include "http_client/http_request.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http_client/connection_pool.hpp"

namespace kavro {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using http_parts::TlsStream;

namespace {

// How one attempt went: the exchange's state, and whether its connection came from the pool.
struct Attempt {
  http_parts::ExchangeState state;
  bool reused = false;
};

// Over a kept-alive plain connection of the pool (unless `fresh`) or a new one, given back to the
// pool after an answer that lets it stay open.
asio::awaitable<HttpOutcome> plain_attempt(const HttpRequest& request, const http_parts::Target& target,
                                           ConnectionPool* pool, const std::string& key, bool fresh, Attempt& attempt) {
  std::optional<tcp::socket> kept;
  if (pool && !fresh) kept = pool->impl->take(pool->impl->plain, key);
  attempt.reused = kept.has_value();
  // (Awaited values are named first: g++ 12 mishandles an await inside a conditional.)
  const auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream = attempt.reused ? beast::tcp_stream(std::move(*kept)) : beast::tcp_stream(executor);
  if (!attempt.reused) {
    auto refused = co_await http_parts::connect_fresh(stream, request, target);
    if (refused) co_return HttpOutcome{{}, std::move(*refused)};
  }
  HttpOutcome outcome = co_await http_parts::exchange(stream, stream, request, target, attempt.state);
  if (attempt.state.reusable && pool) {
    pool->impl->give_back(pool->impl->plain, key, stream.release_socket());
  } else {
    boost::system::error_code ec;
    stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  }
  co_return outcome;
}

// The same over TLS; a new connection offers the pool's last session for the host.
asio::awaitable<HttpOutcome> tls_attempt(const HttpRequest& request, const http_parts::Target& target,
                                         ConnectionPool* pool, const std::string& key, bool fresh, Attempt& attempt) {
  std::optional<std::unique_ptr<TlsStream>> kept;
  if (pool && !fresh) kept = pool->impl->take(pool->impl->secure, key);
  attempt.reused = kept.has_value();
  std::unique_ptr<TlsStream> tls;
  if (attempt.reused) {
    tls = std::move(*kept);
  } else {
    const auto executor = co_await asio::this_coro::executor;
    beast::tcp_stream stream(executor);
    auto refused = co_await http_parts::connect_fresh(stream, request, target);
    if (refused) co_return HttpOutcome{{}, std::move(*refused)};
    // The TLS state (some 40 kB) is made only once the connection stands.
    tls = std::make_unique<TlsStream>(std::move(stream), http_parts::tls_context());
    SSL_SESSION* session = pool ? pool->impl->session_for(key) : nullptr;
    auto failed = co_await http_parts::secure(*tls, request, target, session);
    if (failed) co_return HttpOutcome{{}, std::move(*failed)};
  }
  HttpOutcome outcome = co_await http_parts::exchange(*tls, beast::get_lowest_layer(*tls), request, target, attempt.state);
  if (attempt.state.reusable && pool) {
    pool->impl->remember_session(key, tls->native_handle());
    pool->impl->give_back(pool->impl->secure, key, std::move(tls));
  } else {
    beast::get_lowest_layer(*tls).close();
  }
  co_return outcome;
}

// A kept-alive connection the peer closed just as it was taken fails before any answer: a
// request that may safely go twice then goes once more over a new connection (a POST the peer may
// have acted on is not repeated).
asio::awaitable<HttpOutcome> connect_and_exchange(const HttpRequest& request, const http_parts::Target& target,
                                                   ConnectionPool* pool) {
  const std::string key = target.host + ":" + target.port;
  const bool idempotent = request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS" ||
                          request.method == "PUT" || request.method == "DELETE";
  for (bool retried = false;; retried = true) {
    Attempt attempt;
    HttpOutcome outcome;
    if (target.tls) {
      outcome = co_await tls_attempt(request, target, pool, key, retried, attempt);
    } else {
      outcome = co_await plain_attempt(request, target, pool, key, retried, attempt);
    }
    const bool stale = attempt.reused && !retried && idempotent && !attempt.state.header_seen && outcome.failure &&
                       outcome.failure->kind == HttpFailure::Kind::Connection;
    if (!stale) co_return outcome;
  }
}

}  // namespace

asio::awaitable<HttpOutcome> try_http_request(const HttpRequest& request, ConnectionPool* pool) {
  std::optional<http_parts::Target> target;
  try {
    target = http_parts::parse_target(request.url);
  } catch (const HttpFailure& f) {
    co_return HttpOutcome{{}, f};
  }
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer deadline(executor);
  // A limit beyond what the clock can count is no limit: saturate rather than overflow.
  const auto now = asio::steady_timer::clock_type::now();
  if (request.overall_limit >= std::chrono::duration_cast<std::chrono::milliseconds>(
                                   asio::steady_timer::time_point::max() - now))
    deadline.expires_at(asio::steady_timer::time_point::max());
  else
    deadline.expires_after(request.overall_limit);
  // Whichever ends first, the exchange or the overall limit, cancels the other.
  auto [order, failure, outcome, timer_ec] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, connect_and_exchange(request, *target, pool), asio::deferred),
          deadline.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  auto state = co_await asio::this_coro::cancellation_state;
  if (state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  if (order[0] == 0) {
    if (failure) std::rethrow_exception(failure);
    co_return std::move(outcome);
  }
  (void)timer_ec;
  co_return HttpOutcome{{}, HttpFailure(HttpFailure::Kind::Timeout,
                                        "no complete answer within " +
                                            std::to_string(request.overall_limit.count()) + " ms")};
}

}  // namespace kavro
