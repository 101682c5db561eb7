/*
 * Sends one blocking HTTP request to a port on this machine over a fresh connection, reads until
 * the peer closes, and returns what follows the header block.
 */
#pragma once
// A request to the stub's test controls (GET /__stub/screen, POST /__stub/window_hang...): the
// answer's body.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <string>

namespace kavro::test {

inline std::string stub_control(unsigned short port, const std::string& method, const std::string& path,
                                const std::string& body = "") {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  const std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                              "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  asio::write(socket, asio::buffer(request));
  boost::system::error_code ec;
  std::string answer;
  // The end of the stream arrives as an error code; without `ec` this overload would throw on a
  // normal close.
  asio::read(socket, asio::dynamic_buffer(answer), ec);  // until the stub closes
  const auto blank = answer.find("\r\n\r\n");
  // The separator is four bytes long, hence the 4. An answer without it gives an empty string.
  return blank == std::string::npos ? std::string() : answer.substr(blank + 4);
}

}  // namespace kavro::test
