/*
 * Tells a cancelled operation from an ordinary failure by rethrowing the stored exception and
 * comparing its code.
 */
#include "errors/cancellation.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace kavro {

namespace asio = boost::asio;

bool is_cancellation(const std::exception_ptr& failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const boost::system::system_error& e) {
    return e.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

bool is_cancelled(const asio::cancellation_state& state, const std::exception_ptr& failure) {
  // The state counts as well, since cancelled work can end in some other exception.
  return state.cancelled() != asio::cancellation_type::none || is_cancellation(failure);
}

}  // namespace kavro
