#pragma once

#include <functional>
#include <string>

#include "cycle/search_check.hpp"
#include "server/fetch_pool.hpp"
#include "server/route_table.hpp"
#include "store/store.hpp"

namespace bidwatch {

// Checks one search of an account at once (check_search_now, as the service wires it).
using SearchChecker =
    std::function<CheckOutcome(const std::string& account, const std::string& search)>;

// GET /api/market: what the web app needs to know of the marketplace, `{"search_address":
// true}` when words can be taken as a search (`search_template` is set), else false.
[[nodiscard]] Route market_route(const std::string& search_template);

// POST /api/accounts/<account>/searches/check, body {"search": "<address>"}: `check` runs on
// `pool`, off the server's threads, and the answer is what /load/<account> answers after it
// (200); 404 (a line) for an unknown account or search, 409 (a line) when a refresh of the
// account runs already or the account changed meanwhile, 400 and 413 for a body as the
// edits refuse it, 500 when the check failed, 503 when the pool cannot take it or the
// service stops. `store`, `check` and `pool` must outlive the route.
[[nodiscard]] Route search_check_route(AccountStore& store, SearchChecker check, FetchPool& pool);

}  // namespace bidwatch
