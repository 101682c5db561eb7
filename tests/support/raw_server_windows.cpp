/*
 * The Winsock form of the server: an accepting thread hands each connection to a worker that reads
 * the head, runs the script and closes the socket. The destructor stops accepting, then waits for
 * the workers.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "support/raw_server.hpp"

namespace kavro::test {

RawServer::RawServer(Script script) : script_(std::move(script)) {
  // Winsock refuses socket calls until WSAStartup has succeeded in the process.
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // The handle is kept as an int for the shared header and cast back to SOCKET wherever it is
  // used.
  listen_fd_ = static_cast<int>(listener);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 64);
  int len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this, listener] {
    while (!stop_) {
      WSAPOLLFD p{listener, POLLRDNORM, 0};
      // Waking every 50 ms bounds how long the destructor waits for this thread.
      if (::WSAPoll(&p, 1, 50) <= 0) continue;
      const SOCKET s = ::accept(listener, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      workers_.emplace_back([this, s] {
        // Read the request head (up to the blank line), then run the script.
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::recv(s, &c, 1, 0) == 1) head += c;
        script_(static_cast<int>(s));
        ::closesocket(s);
      });
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
  // Only the accepting thread adds to workers_, so it must end before the loop joins them.
  thread_.join();
  for (auto& w : workers_) w.join();
  ::closesocket(static_cast<SOCKET>(listen_fd_));
}

void RawServer::write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // send may take only part of the bytes; off moves on by what it took, and the loop sends the
    // rest.
    const int n = ::send(static_cast<SOCKET>(fd), bytes.data() + off, static_cast<int>(bytes.size() - off), 0);
    if (n <= 0) return;
    off += static_cast<std::size_t>(n);
  }
}

void RawServer::shut_down(int fd) { ::shutdown(static_cast<SOCKET>(fd), SD_BOTH); }

}  // namespace kavro::test
