#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "net/address_policy.hpp"

namespace bidwatch {

// An easy handle of the HTTP client library with the multi handle that drives it; the multi
// handle holds the connections its transfers leave open (net/curl_handles.hpp).
struct HttpClient;

// Clients kept between requests, so that a request skips setting one up: with
// `reuses_connections` with their connections still open, so that the next request to the same
// origin skips the connect; without, each request still makes its own connection and looks
// the name up anew, as a client of its own would. A client serves one request at a time and
// is kept only for requests under the one address policy it was made for: a connection it
// holds was checked by that policy when it was made, and a request under another policy takes
// a client of its own. Safe to use from any thread.
class ConnectionCache {
 public:
  // At most `kept` idle clients are kept; one given back beyond them is closed.
  explicit ConnectionCache(AddressPolicy policy, bool reuses_connections = true,
                           std::size_t kept = k_kept_clients);
  ~ConnectionCache();
  ConnectionCache(const ConnectionCache&) = delete;
  ConnectionCache& operator=(const ConnectionCache&) = delete;

  static constexpr std::size_t k_kept_clients = 256;

  // The policy every connection of the cache was made under.
  [[nodiscard]] const AddressPolicy& policy() const { return policy_; }

  // Whether a request leaves its connection open for the next.
  [[nodiscard]] bool reuses_connections() const { return reuses_connections_; }

  // An idle client, the one given back last; none when no client is idle.
  [[nodiscard]] std::unique_ptr<HttpClient> take();

  // `client`, its transfer over, kept for a later request with its connections; closed
  // when enough are kept already.
  void give_back(std::unique_ptr<HttpClient> client);

  // How many clients are idle now.
  [[nodiscard]] std::size_t idle() const;

 private:
  const AddressPolicy policy_;
  const bool reuses_connections_;
  const std::size_t kept_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<HttpClient>> idle_;  // guarded by mutex_
};

}  // namespace bidwatch
