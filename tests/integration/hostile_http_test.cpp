// Hostile clients of the built server over Streamable HTTP: what they can make it hold.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <regex>

#include "support/build_paths.hpp"
#include "support/mcp_client.hpp"
#include "support/process_inspection.hpp"
#include "support/wait.hpp"

namespace kavro::test {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

std::string post_text(unsigned short port, const std::string& body) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nAccept: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The port a server started with --http 127.0.0.1:0 says it serves; 0 when it says none in 10 s.
unsigned short served_port(ChildProcess& server) {
  std::smatch address;
  std::string said;
  if (!wait_until([&] {
        said = server.stderr_text();
        return std::regex_search(said, address, std::regex("at http://127\\.0\\.0\\.1:(\\d+)/mcp"));
      }, 10s))
    return 0;
  return static_cast<unsigned short>(std::stoi(address[1]));
}

http::response<http::string_body> read_answer(tcp::socket& socket) {
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response;
}

// Four bodies of 4 MiB of tiny values at once: each is refused before a tree of it is built, the
// server's memory grows by a small multiple of what it was sent, and another client is answered
// meanwhile.
TEST(HostileHttp, BodiesOfTinyValuesCostASmallMultipleOfThemselves) {
  ChildProcess server(kServerBinary, {.args = {"--http", "127.0.0.1:0"}, .env = {{"KAVRO_STATS", "off"}}});
  const unsigned short port = served_port(server);
  ASSERT_NE(port, 0) << server.stderr_text();
  const long before = peak_rss_kb(server.pid());
  ASSERT_GT(before, 0);

  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"toggle_fullscreen","arguments":{"x":[{})";
  while (body.size() < 4 * 1024 * 1024 - 16) body += ",{}";
  body += "]}}}";
  asio::io_context io;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  std::vector<tcp::socket> senders;
  for (int i = 0; i < 4; ++i) {
    senders.emplace_back(io);
    senders.back().connect(endpoint);
    asio::write(senders.back(), asio::buffer(post_text(port, body)));
  }
  tcp::socket other(io);
  other.connect(endpoint);
  asio::write(other, asio::buffer(post_text(port, R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})")));
  EXPECT_EQ(read_answer(other).result_int(), 200u);
  for (auto& sender : senders) {
    const auto answer = read_answer(sender);
    EXPECT_EQ(answer.result_int(), 400u);
    EXPECT_EQ(answer.body(), R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"Parse error: too many values"}})");
  }
  EXPECT_MEMORY_BELOW(peak_rss_kb(server.pid()) - before, 4 * 4 * 4 * 1024 + kMemoryNoiseKb)
      << "four bodies of 4 MiB";
  server.signal(SIGTERM);  // (how a signalled process ends differs between systems)
  EXPECT_NE(server.wait(), std::nullopt);
}

// Sessions whose handshakes announce megabytes of capabilities keep only what the server reads of
// them: twenty of almost 4 MiB each leave the server's memory where a few of them do.
TEST(HostileHttp, ASessionKeepsOnlyTheCapabilitiesTheServerReads) {
  ChildProcess server(kServerBinary, {.args = {"--http", "127.0.0.1:0", "--tools", "all"}, .env = {{"KAVRO_STATS", "off"}}});
  const unsigned short port = served_port(server);
  ASSERT_NE(port, 0) << server.stderr_text();
  asio::io_context io;
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  const std::string filler(4 * 1024 * 1024 - 400, 'c');
  const auto handshake = [&] {
    tcp::socket socket(io);
    socket.connect(endpoint);
    const json body = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", "initialize"},
                       {"params", {{"protocolVersion", "2025-11-25"},
                                   {"capabilities", {{"experimental", {{"x", filler}}},
                                                     {"extensions", {{"io.modelcontextprotocol/ui",
                                                                      {{"mimeTypes", {"text/html;profile=mcp-app"}}}}}}}},
                                   {"clientInfo", {{"name", "big"}, {"version", "0"}}}}}};
    asio::write(socket, asio::buffer(post_text(port, body.dump())));
    return read_answer(socket).result_int();
  };
  // (Under the sanitizers, which measure no memory, a few rounds show the answers.)
  const int first = kSanitized ? 1 : 4, more = kSanitized ? 3 : 16;
  for (int i = 0; i < first; ++i) EXPECT_EQ(handshake(), 200u);
  const long few = rss_kb(server.pid());
  for (int i = 0; i < more; ++i) EXPECT_EQ(handshake(), 200u);
  // Keeping them would hold 64 MiB; a loaded machine leaves some freed pages behind a while.
  wait_until([&] { return rss_kb(server.pid()) - few < 8 * 1024; }, 3s);
  EXPECT_MEMORY_BELOW(rss_kb(server.pid()) - few, 16 * 1024 + kMemoryNoiseKb)
      << "16 more sessions with 4 MiB of capabilities each (all of it was kept before: 5 to 187 MB after 40)";
  server.signal(SIGTERM);
  EXPECT_NE(server.wait(), std::nullopt);
}

}  // namespace
}  // namespace kavro::test
