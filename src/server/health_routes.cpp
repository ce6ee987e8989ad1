/*
 * Answers the two probe routes in plain text. The liveness route replies with a constant, so it
 * shows only that requests are being handled. The readiness route keeps its own Readiness and
 * calls unreadiness() anew on each request, turning a returned line into a 503.
 */
#include "server/health_routes.hpp"

#include <atomic>
#include <utility>

#include "store/accounts_file.hpp"

namespace bidwatch {
namespace {

constexpr const char* k_text = "text/plain; charset=utf-8";

}  // namespace

std::optional<std::string> unreadiness(const Readiness& readiness) {
  using std::chrono::duration_cast;
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const ProcessMetrics& metrics = *readiness.metrics;
  const std::int64_t ended =
      metrics.last_cycle_end_steady_nanoseconds.load(std::memory_order_relaxed);
  // Zero stands for no finished cycle; without this check the age below would be counted from the
  // steady clock's epoch.
  if (ended == 0) return "no update cycle has finished yet";
  const auto age = readiness.now().time_since_epoch() - nanoseconds(ended);
  // An age exactly at the limit still counts as ready. The line shows whole seconds, cut down:
  // 90.9 s reads as 90 s.
  if (age > readiness.max_cycle_age) {
    return "the last update cycle finished " + std::to_string(duration_cast<seconds>(age).count()) +
           " s ago";
  }
  if (metrics.last_file_write_failed.load(std::memory_order_relaxed)) {
    return std::string("the last write of ") + k_accounts_file + " failed";
  }
  return std::nullopt;
}

Route healthz_route() {
  Route route{"healthz", "GET", "/healthz", k_health_route_rank,
              [](const RouteRequest&, const Reply&) {
                return RouteOutcome(Response{200, k_text, std::string("ok")});
              }};
  route.probe = true;
  return route;
}

Route readyz_route(Readiness readiness) {
  Route route{"readyz", "GET", "/readyz", k_health_route_rank,
              [readiness = std::move(readiness)](const RouteRequest&, const Reply&) {
                if (auto why = unreadiness(readiness)) {
                  return RouteOutcome(Response{503, k_text, std::move(*why)});
                }
                return RouteOutcome(Response{200, k_text, std::string("ready")});
              }};
  route.probe = true;
  return route;
}

}  // namespace bidwatch
