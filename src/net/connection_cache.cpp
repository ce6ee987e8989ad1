#include "net/connection_cache.hpp"

#include <utility>

#include "net/curl_handles.hpp"

namespace bidwatch {

ConnectionCache::ConnectionCache(AddressPolicy policy, bool reuses_connections, std::size_t kept)
    : policy_(std::move(policy)), reuses_connections_(reuses_connections), kept_(kept) {
  idle_.reserve(kept_);
}

ConnectionCache::~ConnectionCache() = default;

std::unique_ptr<HttpClient> ConnectionCache::take() {
  std::lock_guard lock(mutex_);
  if (idle_.empty()) return nullptr;
  std::unique_ptr<HttpClient> client = std::move(idle_.back());
  idle_.pop_back();
  return client;
}

void ConnectionCache::give_back(std::unique_ptr<HttpClient> client) {
  if (!client) return;
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kept_) {
      idle_.push_back(std::move(client));
      return;
    }
  }
  // Closed outside the lock: closing its connections may take a moment.
  client.reset();
}

std::size_t ConnectionCache::idle() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace bidwatch
