#include <gtest/gtest.h>

#include <boost/asio/error.hpp>

#include "platform/sockets.hpp"

namespace kavro {
namespace {

// Windows words socket and resolver failures its own way; the server words them as POSIX
// systems do, so that they read the same and are recognised as the same failures.
TEST(SocketFailureTexts, UseThePosixWords) {
  namespace error = boost::asio::error;
  const struct {
    boost::system::error_code code;
    const char* words;
  } cases[] = {
      {error::connection_refused, "Connection refused"},
      {error::connection_reset, "Connection reset by peer"},
      {error::timed_out, "Connection timed out"},
      {error::network_unreachable, "Network is unreachable"},
      {error::host_unreachable, "No route to host"},
  };
  for (const auto& c : cases) EXPECT_EQ(socket_failure_text(c.code), c.words);
  EXPECT_EQ(resolver_failure_text(error::host_not_found), "Name or service not known");
  EXPECT_EQ(resolver_failure_text(error::host_not_found_try_again), "Temporary failure in name resolution");
}

}  // namespace
}  // namespace kavro
