/*
 * Gathers what one metrics request reports, a store snapshot and an optional pacing report, and
 * has metrics_text() write it out afresh for each request.
 */
#include "server/metrics_route.hpp"

#include <optional>
#include <utility>

#include "server/health_routes.hpp"
#include "server/metrics_text.hpp"

namespace bidwatch {

Route metrics_route(const AccountStore& store, std::shared_ptr<const RouteAnswerList> answers,
                    const ProcessMetrics& metrics, const MarketPacer* pacer) {
  // The handler shares ownership of `answers`, but holds `store`, `metrics` and `pacer` without
  // owning them.
  return {
      "metrics", "GET", "/metrics", k_health_route_rank,
      [&store, answers = std::move(answers), &metrics, pacer](const RouteRequest&, const Reply&) {
        StoreSnapshot snapshot = store.snapshot();
        // Lives until the text is built, because metrics_text() takes a pointer to it; without a
        // pacer it stays empty and a null pointer is passed.
        std::optional<PacingReport> report;
        if (pacer != nullptr) report = pacer->report();
        return RouteOutcome(
            Response{200, k_metrics_content_type,
                     metrics_text(metrics, *snapshot, *answers, report ? &*report : nullptr)});
      }};
}

}  // namespace bidwatch
