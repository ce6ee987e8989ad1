#pragma once

#include <cstddef>
#include <vector>

#include "alerts/alert_service.hpp"
#include "server/fetch_pool.hpp"
#include "server/route_table.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The most bytes of a body the alert routes read.
inline constexpr std::size_t k_alert_body_limit = std::size_t{64} * 1024;
// The most rules and channels one account may have.
inline constexpr std::size_t k_max_rules_per_account = 1000;
inline constexpr std::size_t k_max_channels_per_account = 20;

// The routes of the alert rules and channels of the accounts of `store` (compact JSON; an
// unknown account, an account piece that is not UTF-8 once decoded or an unknown id: 404;
// a body that is not the JSON expected: 400 with one line; an account at its most rules
// or channels: 409 with one line):
// - GET  /api/accounts/<account>/rules: its rules, by id;
// - POST /api/accounts/<account>/rules {rule}: 201 with the new rule;
// - POST /api/accounts/<account>/rules/<id> {members}: 200 with the rule changed;
// - POST /api/accounts/<account>/rules/<id>/remove: 204;
// - the same four for /channels, whose secrets are answered masked;
// - POST /api/accounts/<account>/channels/<id>/test: sends a test alert now, 200
//   {"sent":true} or 502 with the sender's line.
// What reads or writes the disk or the network runs on `pool`, never on the server's
// threads (503 when the pool is full). `store`, `alerts` and `pool` must outlive the table.
std::vector<Route> alert_routes(const AccountStore& store, AlertService& alerts, FetchPool& pool);

}  // namespace bidwatch
