// A pool's own steps; taking and giving back connections is in connection_pool.hpp, where the
// exchange uses them.
#include "http_client/connection_pool.hpp"

namespace kavro {

ConnectionPool::ConnectionPool(std::size_t idle_per_host) : impl(std::make_unique<Impl>(idle_per_host)) {}
ConnectionPool::~ConnectionPool() = default;

void ConnectionPool::close() {
  impl->closed = true;
  impl->plain.clear();
  impl->secure.clear();
  impl->forget_sessions();
  impl->count = 0;
}

std::size_t ConnectionPool::idle_count() const { return impl->count; }

}  // namespace kavro
