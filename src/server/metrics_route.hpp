#pragma once

#include <memory>

#include "base/metrics.hpp"
#include "cycle/paced_marketplace.hpp"
#include "server/route_table.hpp"
#include "store/store.hpp"

namespace bidwatch {

// GET "/metrics": 200 with metrics_text() of `metrics`, of one snapshot of `store` and of
// `answers` (and of `pacer` when given), in the Prometheus text format 0.0.4. Counting the
// store's content holds no lock: the snapshot is immutable. `store` and `pacer` must outlive
// the route.
[[nodiscard]] Route metrics_route(const AccountStore& store,
                                  std::shared_ptr<const RouteAnswerList> answers,
                                  const ProcessMetrics& metrics = process_metrics(),
                                  const MarketPacer* pacer = nullptr);

}  // namespace bidwatch
