#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "errors/errors.hpp"
#include "platform/sockets.hpp"
#include "support/wait.hpp"

namespace kavro {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A kept-alive connection is good for a request only while the peer neither sent anything nor
// closed it.
TEST(Sockets, AnIdleConnectionIsToldFromAClosedOrTalkingOne) {
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const auto connect = [&] {
    tcp::socket client(io);
    client.connect(acceptor.local_endpoint());
    return std::pair{std::move(client), acceptor.accept()};
  };
  auto [quiet, quiet_peer] = connect();
  EXPECT_TRUE(socket_is_idle(quiet.native_handle()));

  auto [talked_to, talker] = connect();
  asio::write(talker, asio::buffer("x", 1));
  EXPECT_TRUE(test::wait_until([&] { return !socket_is_idle(talked_to.native_handle()); }));

  auto [left, leaver] = connect();
  leaver.close();
  EXPECT_TRUE(test::wait_until([&] { return !socket_is_idle(left.native_handle()); }));
  EXPECT_TRUE(socket_is_idle(quiet.native_handle()));
}

// Whatever words the system gives them, a name that does not resolve and a refused connection
// read as a simulator that cannot be reached.
TEST(Sockets, ResolverAndConnectFailuresReadAsAnUnreachableSimulator) {
  namespace error = boost::asio::error;
  for (const std::string& words :
       {resolver_failure_text(error::host_not_found), resolver_failure_text(error::host_not_found_try_again),
        socket_failure_text(error::connection_refused)}) {
    const auto failure = std::make_exception_ptr(
        APIConnectionError("Unable to connect to Kavro Simulator API: Cannot resolve host sim.invalid: " + words));
    EXPECT_EQ(format_error_for_response(failure),
              "Connection Error: Unable to connect to Kavro Simulator. Please ensure the simulator is running and "
              "accessible at the configured URL.") << words;
  }
}

}  // namespace
}  // namespace kavro
