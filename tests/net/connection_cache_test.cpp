/*
 * Checks when HTTP requests share a connection through a cache of idle curl clients. A request
 * takes a client from the cache, or makes one when none is idle, and gives it back afterwards, so
 * its open connection can serve the next request. The fake market counts accepted connections,
 * which is how reuse is seen from outside. A cache belongs to one address policy, and a request
 * under a stricter policy does not use its connections.
 */
#include "net/connection_cache.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "net/curl_handles.hpp"
#include "net/http_fetch.hpp"
#include "support/fake_market.hpp"

namespace bidwatch {
namespace {

using test::FakeMarket;
using test::FakeResponse;

constexpr int k_requests = 5;

// The pointer may be null, which means the request uses no cache.
FetchOptions open_options(std::shared_ptr<ConnectionCache> connections) {
  FetchOptions options;
  options.address_policy = AddressPolicy::open();
  options.connections = std::move(connections);
  return options;
}

std::unique_ptr<HttpClient> new_client() {
  return std::make_unique<HttpClient>(
      HttpClient{EasyHandle(curl_easy_init()), MultiHandle(curl_multi_init())});
}

TEST(ConnectionCacheTest, RequestsShareAConnectionOnlyThroughACacheThatReusesThem) {
  struct Case {
    const char* label;
    std::optional<bool> reuses;  // no value: no cache
    std::size_t connections;
  };
  const Case cases[] = {{"no cache", std::nullopt, k_requests},
                        {"a cache closing its connections", false, k_requests},
                        {"a cache keeping them", true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeMarket market;
    // The server must keep connections open too; otherwise the reusing cache would also need five.
    market.keep_connections(true);
    market.serve("/page", FakeResponse::html("<p>ok</p>"));
    auto cache =
        c.reuses ? std::make_shared<ConnectionCache>(AddressPolicy::open(), *c.reuses) : nullptr;
    const FetchOptions options = open_options(cache);
    for (int i = 0; i < k_requests; ++i) {
      auto response = http_get(market.url("/page"), options);
      ASSERT_TRUE(response) << response.error().description;
      EXPECT_EQ(response->status, 200);
      EXPECT_EQ(response->body, "<p>ok</p>");
    }
    EXPECT_EQ(market.connections_accepted(), c.connections);
    // An idle client is kept even by the cache that closes connections: the flag concerns the
    // connection, not the client.
    if (cache) {
      EXPECT_EQ(cache->idle(), 1u);  // one client served every request
    }
  }
}

TEST(ConnectionCacheTest, ConnectionClosedByThePeerIsMadeAgain) {
  FakeMarket market;  // closes every connection after its answer
  market.serve("/page", FakeResponse::html("<p>ok</p>"));
  const FetchOptions options =
      open_options(std::make_shared<ConnectionCache>(AddressPolicy::open()));
  for (int i = 0; i < 3; ++i) {
    auto response = http_get(market.url("/page"), options);
    ASSERT_TRUE(response) << response.error().description;
    EXPECT_EQ(response->body, "<p>ok</p>");
  }
  // The idle client's connection is dead each time, so every request connects anew, and the caller
  // sees no error from it.
  EXPECT_EQ(market.connections_accepted(), 3u);
}

// A kept connection was allowed by the cache's policy; a request under a stricter one must
// not ride on it, and is judged on a connection of its own.
TEST(ConnectionCacheTest, RequestUnderAnotherPolicyDoesNotUseTheKeptConnection) {
  FakeMarket market;
  market.keep_connections(true);
  market.serve("/page", FakeResponse::html("<p>ok</p>"));
  auto cache = std::make_shared<ConnectionCache>(AddressPolicy::open());
  ASSERT_TRUE(http_get(market.url("/page"), open_options(cache)));
  ASSERT_EQ(cache->idle(), 1u);

  FetchOptions strict;  // public addresses only
  strict.connections = cache;
  auto refused = http_get(market.url("/page"), strict);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().refused) << refused.error().description;
  // Still the one hit of the first request: the refusal came before the page was asked for.
  EXPECT_EQ(market.hits("/page"), 1u);
  EXPECT_EQ(cache->idle(), 1u);
}

TEST(ConnectionCacheTest, KeepsAtMostItsCountOfIdleClients) {
  // Room for two, so the third client given back is dropped and a third take finds nothing.
  ConnectionCache cache(AddressPolicy::open(), true, 2);
  EXPECT_EQ(cache.take(), nullptr);
  for (int i = 0; i < 3; ++i) cache.give_back(new_client());
  EXPECT_EQ(cache.idle(), 2u);
  EXPECT_NE(cache.take(), nullptr);
  EXPECT_NE(cache.take(), nullptr);
  EXPECT_EQ(cache.take(), nullptr);
}

}  // namespace
}  // namespace bidwatch
