#include <gtest/gtest.h>
#include <netdb.h>

#include <boost/asio/error.hpp>

#include "platform/sockets.hpp"

namespace kavro {
namespace {

// The resolver's failures carry the system's own words.
TEST(ResolverFailures, CarryTheResolversOwnWords) {
  EXPECT_EQ(resolver_failure_text(boost::asio::error::host_not_found), ::gai_strerror(EAI_NONAME));
  EXPECT_EQ(resolver_failure_text(boost::asio::error::host_not_found_try_again), ::gai_strerror(EAI_AGAIN));
}

}  // namespace
}  // namespace kavro
