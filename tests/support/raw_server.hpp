#pragma once
// A TCP server for hostile-peer tests: for every connection it reads the request head, then
// runs a script on the raw socket (write bytes, drip them, stall, close, reset).
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace kavro::test {

class RawServer {
 public:
  // The script gets the connected socket (a descriptor; on Windows the socket handle, which
  // fits an int); it may write anything and return.
  using Script = std::function<void(int fd)>;
  explicit RawServer(Script script);
  ~RawServer();
  unsigned short port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  static void write_all(int fd, const std::string& bytes);  // ignores a peer that left
  static void shut_down(int fd);                            // no more bytes either way

 private:
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  std::atomic<bool> stop_{false};
  Script script_;
  std::thread thread_;
  std::vector<std::thread> workers_;
};

}  // namespace kavro::test
