#include <gtest/gtest.h>
#include <netdb.h>

#include <boost/asio/error.hpp>

#include "errors/errors.hpp"
#include "platform/sockets.hpp"

namespace kavro {
namespace {

// A name that does not resolve reads as the resolver words it, and so gets the fixed text of a
// simulator that cannot be reached.
TEST(ResolverFailures, CarryTheResolversOwnWords) {
  EXPECT_EQ(resolver_failure_text(boost::asio::error::host_not_found), ::gai_strerror(EAI_NONAME));
  EXPECT_EQ(resolver_failure_text(boost::asio::error::host_not_found_try_again), ::gai_strerror(EAI_AGAIN));
  for (const std::string& words : {resolver_failure_text(boost::asio::error::host_not_found),
                                  resolver_failure_text(boost::asio::error::host_not_found_try_again)}) {
    const auto failure = std::make_exception_ptr(
        APIConnectionError("Unable to connect to Kavro Simulator API: Cannot resolve host sim.invalid: " + words));
    EXPECT_EQ(format_error_for_response(failure),
              "Connection Error: Unable to connect to Kavro Simulator. Please ensure the simulator is running and "
              "accessible at the configured URL.") << words;
  }
}

}  // namespace
}  // namespace kavro
