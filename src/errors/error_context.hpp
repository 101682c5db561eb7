#pragma once
// A process-wide slot naming the operation in progress, for error texts that want it.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "json.hpp"

namespace kavro {

struct ErrorContext {
  std::string operation;
  std::optional<std::string> tool_name;
  std::optional<json> arguments;
  std::optional<std::string> timestamp;
  std::optional<std::string> user_agent;
};

class ErrorContextManager {
 public:
  void set_context(ErrorContext context) { slot_ = std::move(context); }
  const std::optional<ErrorContext>& get_context() const { return slot_; }
  void clear_context() { slot_.reset(); }

 private:
  std::optional<ErrorContext> slot_;
};

extern ErrorContextManager error_context;

// The error text of format_error_for_response, with " (Context: ...)" when a context is set.
std::string format_error_with_context(std::exception_ptr error);

// Sets the slot for the length of one call and clears it however the call ends.
class ErrorContextScope {
 public:
  explicit ErrorContextScope(ErrorContext context) { error_context.set_context(std::move(context)); }
  ~ErrorContextScope() { error_context.clear_context(); }
  ErrorContextScope(const ErrorContextScope&) = delete;
  ErrorContextScope& operator=(const ErrorContextScope&) = delete;
};

namespace detail {
template <class T>
struct is_awaitable : std::false_type {};
template <class T, class E>
struct is_awaitable<boost::asio::awaitable<T, E>> : std::true_type {};
}  // namespace detail

// Wraps any operation, plain or coroutine, so that each call runs inside an ErrorContextScope.
inline auto with_error_context(std::string operation, std::optional<std::string> tool_name = {},
                               std::optional<json> arguments = {}) {
  ErrorContext context{std::move(operation), std::move(tool_name), std::move(arguments), {}, {}};
  return [context](auto fn) {
    return [context, fn](auto&&... args) {
      using Result = decltype(fn(std::forward<decltype(args)>(args)...));
      if constexpr (detail::is_awaitable<Result>::value) {
        return [](ErrorContext ctx, decltype(fn) f,
                  std::decay_t<decltype(args)>... a) -> Result {
          ErrorContextScope scope(std::move(ctx));
          co_return co_await f(std::move(a)...);
        }(context, fn, std::forward<decltype(args)>(args)...);
      } else {
        ErrorContextScope scope(context);
        return fn(std::forward<decltype(args)>(args)...);
      }
    };
  };
}

}  // namespace kavro
