#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "net/address_policy.hpp"
#include "server/fetch_pool.hpp"
#include "server/route_table.hpp"

namespace bidwatch {

// The most proxied fetches the server runs at once, fewer when the descriptor limit leaves
// less (server/descriptor_budget.hpp); further ones wait for a free slot.
inline constexpr std::size_t k_max_proxy_fetches = 64;

// The remote address a proxied piece names: the text decoded once more, "%XX" becoming the
// character U+00XX, and made fit for the HTTP client.
[[nodiscard]] std::string proxied_address(std::string_view text);

// The body of the remote response at `address`; empty when the fetch fails, breaks off,
// brings more than 16 MiB or would connect where `policy` refuses. Blocks for the fetch.
// Sends `user_agent` (empty: http_user_agent()).
[[nodiscard]] std::string proxy_gate(const std::string& address, const AddressPolicy& policy,
                                     const std::string& user_agent = {});

// The time the proxy's log counts by.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// GET "/proxy/<url>": 200 "image/jpeg" with proxy_gate()'s body, fetched on `pool` so
// that no server worker waits on the network; the answer is deferred. When the pool turns
// the fetch away (its queue full, or no slot free within its wait) the body is empty, at
// once, and a warning at most once a minute of `now` counts such requests. Declines when
// the decoded piece is not valid UTF-8. Fetches are held to `policy` and send `user_agent`.
// `pool` must outlive the route.
[[nodiscard]] Route proxy_route(FetchPool& pool, AddressPolicy policy,
                                SteadyNow now = std::chrono::steady_clock::now,
                                std::string user_agent = {});

}  // namespace bidwatch
