/*
 * Listens on a loopback port and serves each connection on its own thread, which reads the request
 * head, runs the script and closes the socket. One further thread accepts connections until the
 * destructor raises the stop flag.
 */
#include "support/raw_server.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace kavro::test {

RawServer::RawServer(Script script) : script_(std::move(script)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero, so the system picks a free one; getsockname reads it back below.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] {
    while (!stop_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The 50 ms limit lets the loop notice stop_ when no connection comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      workers_.emplace_back([this, fd] {
        // Read the request head (up to the blank line), then run the script.
        std::string head;
        char c;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(fd, &c, 1) == 1) head += c;
        script_(fd);
        ::close(fd);
      });
    }
  });
}

RawServer::~RawServer() {
  stop_ = true;
  // Joining the acceptor first means workers_ can no longer grow while it is walked. A script
  // still running holds up the destructor.
  thread_.join();
  for (auto& w : workers_) w.join();
  ::close(listen_fd_);
}

void RawServer::write_all(int fd, const std::string& bytes) {
  std::size_t off = 0;
  while (off < bytes.size()) {
    // Without MSG_NOSIGNAL, writing to a peer that left could end the test process with SIGPIPE.
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    off += static_cast<std::size_t>(n);
  }
}

void RawServer::shut_down(int fd) { ::shutdown(fd, SHUT_RDWR); }

}  // namespace kavro::test
