#pragma once
// A pool's insides, for the files of this folder: idle connections, plain and TLS, by host and
// port, and the TLS sessions to resume.
#include <chrono>
#include <deque>
#include <map>
#include <memory>

#include "http_client/http_parts.hpp"
#include "platform/sockets.hpp"

namespace kavro {

struct ConnectionPool::Impl {
  using tcp = http_parts::tcp;
  using TlsStream = http_parts::TlsStream;

  explicit Impl(std::size_t idle_per_host) : per_host(idle_per_host) {}
  const std::size_t per_host;
  static constexpr std::size_t kInAll = 100;
  static constexpr auto kKeepAlive = std::chrono::seconds(30);

  template <class Connection>
  struct Idle {
    Connection connection;
    std::chrono::steady_clock::time_point since;
  };
  std::map<std::string, std::deque<Idle<http_parts::tcp::socket>>> plain;
  std::map<std::string, std::deque<Idle<std::unique_ptr<TlsStream>>>> secure;
  std::map<std::string, SSL_SESSION*> sessions;
  std::size_t count = 0;
  bool closed = false;

  ~Impl() { forget_sessions(); }

  void forget_sessions() {
    for (auto& [key, session] : sessions) SSL_SESSION_free(session);
    sessions.clear();
  }

  static tcp::socket& socket_of(tcp::socket& s) { return s; }
  static tcp::socket& socket_of(std::unique_ptr<TlsStream>& s) { return boost::beast::get_lowest_layer(*s).socket(); }

  // The peer may have closed a kept-alive connection while it lay here (or sent something
  // unasked): only a connection with nothing to read is still good for a request.
  template <class Connection>
  std::optional<Connection> take(std::map<std::string, std::deque<Idle<Connection>>>& idle, const std::string& key) {
    auto it = idle.find(key);
    if (it == idle.end()) return std::nullopt;
    auto& queue = it->second;
    while (!queue.empty()) {
      Idle<Connection> entry = std::move(queue.back());  // the most recently used first
      queue.pop_back();
      --count;
      if (std::chrono::steady_clock::now() - entry.since <= kKeepAlive &&
          socket_is_idle(socket_of(entry.connection).native_handle()))
        return std::move(entry.connection);
    }
    return std::nullopt;
  }

  template <class Connection>
  void give_back(std::map<std::string, std::deque<Idle<Connection>>>& idle, const std::string& key,
                 Connection connection) {
    if (closed || !socket_of(connection).is_open()) return;
    auto& queue = idle[key];
    const auto now = std::chrono::steady_clock::now();
    while (!queue.empty() && now - queue.front().since > kKeepAlive) {
      queue.pop_front();
      --count;
    }
    if (queue.size() >= per_host || count >= kInAll) return;  // closed as it goes
    queue.push_back({std::move(connection), now});
    ++count;
  }

  // The session of the last TLS connection to the host, offered on the next new one.
  void remember_session(const std::string& key, SSL* ssl) {
    if (closed) return;
    SSL_SESSION* session = SSL_get1_session(ssl);
    if (!session) return;
    if (auto it = sessions.find(key); it != sessions.end()) SSL_SESSION_free(it->second);
    sessions[key] = session;
  }
  SSL_SESSION* session_for(const std::string& key) const {
    auto it = sessions.find(key);
    return it == sessions.end() ? nullptr : it->second;
  }
};

}  // namespace kavro
