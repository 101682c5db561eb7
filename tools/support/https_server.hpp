#pragma once
// A small HTTPS server for tests, on its own thread: answers every request with a set status
// (optionally after a stall), keeps connections alive as HTTP/1.1 clients ask, and records the
// request lines. Also makes a throwaway CA.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavro::test {

// Certificates made at test time with the openssl command line, in a temporary folder.
struct TestCertificates {
  std::string dir;
  std::string ca;           // the CA that tests trust through SSL_CERT_FILE
  std::string server_cert;  // for localhost and 127.0.0.1, signed by that CA
  std::string server_key;
  std::string rogue_cert;   // self-signed: trusted by nobody
  std::string rogue_key;
  static const TestCertificates& get();
};

class HttpsServer {
 public:
  HttpsServer(const std::string& cert, const std::string& key);
  ~HttpsServer();
  unsigned short port() const;
  std::string url() const;  // https://localhost:PORT
  void set_status(int status);
  // The statuses of the next requests, one each in arrival order; then the set status again.
  void set_statuses(std::vector<int> statuses);
  void set_stall(std::chrono::milliseconds stall);
  void set_body(std::string body);
  // Closes a kept-alive connection once it has been idle this long (0, the default: never).
  void close_idle_after(std::chrono::milliseconds idle);
  std::size_t connections() const;  // accepted so far  // of every answer that has one ("ok" unless set)
  // "GET /target HTTP/1.1" plus headers, one entry per request.
  struct Seen {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  std::vector<Seen> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::test
