#pragma once

#include <cstddef>
#include <vector>

#include "history/side_store.hpp"
#include "server/route_table.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The longest note a watched auction keeps, in characters.
inline constexpr std::size_t k_max_watch_note = 500;

// The routes of the auctions an account of `store` watches, kept in `history` (an unknown
// account or an account piece that is not UTF-8 once decoded: 404; a body that is not the
// JSON expected: 400 with one line):
// - GET /api/accounts/<account>/watchlist: every watched auction's star, note, limit and
//   when it was set, by auction address;
// - PUT /api/accounts/<account>/watchlist {"auction", "starred", "note", "max_price"}:
//   204; a member left out keeps its value, an entry left with nothing is taken away; 404
//   for an auction that no search of the account holds and that it does not watch yet;
//   the 204 comes once bidwatch.db holds the change, else 500 / 503 (once_committed).
// `store` and `history` must outlive the table.
std::vector<Route> watch_routes(const AccountStore& store, SideStore& history);

}  // namespace bidwatch
