#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "history/side_store.hpp"
#include "server/route_table.hpp"
#include "store/store.hpp"

namespace bidwatch {

class RobotsPolicy;
class MarketPacer;

// What may hold back the update cycle's fetch of a search, for the searches route; each
// must outlive the table, none: it holds nothing back.
struct FetchHolds {
  const RobotsPolicy* robots = nullptr;  // robots.txt, when obeyed
  const MarketPacer* pacer = nullptr;    // the hosts that asked to wait or refused
};

// The most bytes of a body the history's routes read.
inline constexpr std::size_t k_history_body_limit = std::size_t{64} * 1024;

// The routes of what the history knows, for the accounts of `store` (an unknown account or
// an account piece that is not UTF-8 once decoded: 404; a body that is not the JSON
// expected: 400 with one line):
// - GET  /api/accounts/<account>/searches: per search of the account its name, title,
//   last check, dismissed count, check interval, sold statistics of the last 30 and 90
//   days and what its fetch waits for (robots.txt disallowing it, its host asking to wait
//   or refusing);
// - GET  /api/accounts/<account>/history?auction=<address>[&search=<address>]: one
//   auction's history, 404 when it was never seen;
// - PUT  /api/accounts/<account>/search-name {"search", "name"}: 204; a null, empty or
//   missing name takes it away; 404 for a search the account does not have;
// - PUT  /api/accounts/<account>/searches/interval {"search", "interval"}: 204, as the
//   name's; an interval that is not one of the five names is 400; 404 for a search the
//   account does not have;
// - POST /api/accounts/<account>/undismiss {"search", "auction"}: 204.
// Each change answers once bidwatch.db holds it, or 500 / 503 (once_committed).
// `store` and `history` must outlive the table.
std::vector<Route> history_routes(const AccountStore& store, SideStore& history,
                                  FetchHolds holds = {});

// The title of a search at `address`: the decoded words of its `q=`, else the address.
[[nodiscard]] std::string search_title(std::string_view address);

}  // namespace bidwatch
