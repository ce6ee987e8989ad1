#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_types.hpp"
#include "history/side_store.hpp"
#include "server/route_table.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The routes of an account's calendar feed of ending auctions, its token kept (hashed) in
// `history`. Those that manage the token go behind access control like every account's
// route (an unknown account or an account piece that is not UTF-8 once decoded: 404):
// - GET  /api/accounts/<account>/calendar: {"set": bool, "made": unix seconds or null};
// - POST /api/accounts/<account>/calendar: a new token, which revokes the one before:
//   {"token", "path": the feed's path and query with it, "made"}; shown this once;
// - POST /api/accounts/<account>/calendar/remove: 204; the feed is gone until a new token.
// A change of the token answers once bidwatch.db holds it, else 500 / 503 (once_committed).
// The feed itself is for calendar apps, which cannot sign in: it is admitted by the token
// alone and must stay outside access control.
// - GET  /api/accounts/<account>/calendar.ics?token=<token>[&only=starred][&lang=de|en]:
//   the feed (calendar_feed.hpp), with only=starred just the auctions the account starred,
//   its texts in `lang` (none: `language`); 404, as for an unknown path, for an unknown
//   account and a missing or wrong token; 400 for another `only` or `lang`.
// `store` and `history` must outlive the routes.
[[nodiscard]] std::vector<Route> calendar_token_routes(const AccountStore& store,
                                                       SideStore& history);
[[nodiscard]] Route calendar_feed_route(const AccountStore& store, const SideStore& history,
                                        Language language);

// The path and query of the feed of `account` with `token`: the account's name as one path
// piece, percent-encoded.
[[nodiscard]] std::string calendar_feed_path(std::string_view account, std::string_view token);

}  // namespace bidwatch
