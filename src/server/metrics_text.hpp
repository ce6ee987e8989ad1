#pragma once

#include <string>

#include "base/metrics.hpp"
#include "cycle/paced_marketplace.hpp"
#include "server/route_table.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The Content-Type of the Prometheus text exposition format, version 0.0.4.
inline constexpr const char* k_metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

// The metrics in the Prometheus text format 0.0.4, each family with its HELP and TYPE
// lines: the counters of `metrics`, the accounts, searches and auctions `accounts` holds,
// the answers counted in `answers` and, when given, the pacing of the update cycle's
// requests. Names start with "bidwatch_"; values are in seconds and bytes.
[[nodiscard]] std::string metrics_text(const ProcessMetrics& metrics, const StoreMap& accounts,
                                       const RouteAnswerList& answers,
                                       const PacingReport* pacing_report = nullptr);

}  // namespace bidwatch
