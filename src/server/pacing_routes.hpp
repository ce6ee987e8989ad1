#pragma once

#include <cstdint>
#include <string>

#include "cycle/paced_marketplace.hpp"
#include "server/route_table.hpp"

namespace bidwatch {

// Requests an hour above which the web app suggests the polite preset: more than one a
// second, the most a marketplace is commonly thought to bear from one client.
inline constexpr std::uint64_t k_many_requests_per_hour = 3600;

// The update cycle's requests an hour: those of the last hour once the log is an hour old,
// before that the rate so far (at least a minute's worth counted) taken to an hour.
[[nodiscard]] std::uint64_t requests_per_hour(const RequestTotals& totals, std::int64_t now);

// The body of GET /api/pacing for `report` of a pacer on `settings`.
[[nodiscard]] std::string pacing_json(const PacingReport& report, const PacingSettings& settings);

// GET /api/pacing: the requests of the last hour and day, the budget and the hosts waited for.
[[nodiscard]] Route pacing_route(const MarketPacer& pacer);

}  // namespace bidwatch
