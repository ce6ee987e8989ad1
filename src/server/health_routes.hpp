#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "base/metrics.hpp"
#include "cycle/update_daemon.hpp"
#include "server/route_table.hpp"

namespace bidwatch {

// The rank of the health and metrics routes: before the static files (rank 10), so that a
// web-app file of the same name never answers in their place.
inline constexpr int k_health_route_rank = 0;

// What /readyz judges by: the counters the update daemon keeps, and the time now.
struct Readiness {
  const ProcessMetrics* metrics = &process_metrics();
  // The longest time since the end of the last update cycle: three pauses.
  std::chrono::nanoseconds max_cycle_age = 3 * k_cycle_pause;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// One line saying why the process is not ready; no value when it is: an update cycle ended
// within `max_cycle_age` and the last write of the accounts file succeeded. Reads atomics
// only.
[[nodiscard]] std::optional<std::string> unreadiness(const Readiness& readiness);

// GET "/healthz": 200 "ok" while the server runs.
[[nodiscard]] Route healthz_route();

// GET "/readyz": 200 "ready", or 503 with unreadiness()'s line.
[[nodiscard]] Route readyz_route(Readiness readiness = {});

}  // namespace bidwatch
