/*
 * Answers how fast the marketplace is being asked, as a JSON object. The route takes the pacer's
 * report and settings at each request; pacing_json() writes them by hand in a fixed member order,
 * with requests_per_hour() supplying the rate that is both shown and used for the suggestion.
 * Strings go through append_json_string, while numbers and fixed keys are appended directly.
 */
#include "server/pacing_routes.hpp"

#include <algorithm>
#include <utility>

#include "records/json_text.hpp"

namespace bidwatch {
namespace {

// Tried before the static files, beside the other /api/ routes.
constexpr int k_rank = -2;
constexpr std::int64_t k_hour = 3600;
// The least number of seconds a rate is worked out over, so that a few requests just after the
// start do not turn into a huge hourly figure.
constexpr std::int64_t k_shortest_rate_base = 60;

// The name is escaped too, because it can be a host name and not just a fixed key.
void append_member(std::string& out, std::string_view name, std::uint64_t value) {
  append_json_string(out, name);
  out += ':';
  out += std::to_string(value);
}

// Commas go before every element but the first, so no waits give "[]".
void append_waits(std::string& out, const std::vector<HostWait>& waits) {
  out += '[';
  for (std::size_t i = 0; i < waits.size(); ++i) {
    const HostWait& wait = waits[i];
    if (i > 0) out += ',';
    out += "{\"host\":";
    append_json_string(out, wait.host);
    out += ",\"until\":" + std::to_string(wait.until) + ",\"reason\":";
    append_json_string(out, wait_reason_name(wait.reason));
    out += ",\"status\":" + std::to_string(wait.status) + '}';
  }
  out += ']';
}

}  // namespace

std::uint64_t requests_per_hour(const RequestTotals& totals, std::int64_t now) {
  const std::int64_t counted = now - totals.counting_since;
  // After a full hour of counting, the last hour's count is the rate already.
  if (counted >= k_hour) return totals.last_hour;
  // Also covers a `now` equal to or before `counting_since`, so the divisor below is at least 60.
  const auto base = static_cast<std::uint64_t>(std::max(counted, k_shortest_rate_base));
  // Adding half the divisor rounds to the nearest whole number: 5 requests in 700 seconds give
  // (18000 + 350) / 700 = 26. With 10 requests in 30 seconds the base is 60, which gives 600 and
  // not 1200.
  return (totals.last_hour * static_cast<std::uint64_t>(k_hour) + base / 2) / base;
}

std::string pacing_json(const PacingReport& report, const PacingSettings& settings) {
  const std::uint64_t per_hour = requests_per_hour(report.requests, report.at);
  std::string out = "{\"requests\":{";
  append_member(out, "last_hour", report.requests.last_hour);
  out += ',';
  append_member(out, "last_day", report.requests.last_day);
  out += ',';
  append_member(out, "per_hour", per_hour);
  out += ",\"counting_since\":" + std::to_string(report.requests.counting_since);
  out += ",\"by_host\":{";
  for (std::size_t i = 0; i < report.requests.by_host.size(); ++i) {
    if (i > 0) out += ',';
    append_member(out, report.requests.by_host[i].first, report.requests.by_host[i].second);
  }
  out += "}},\"budget\":{";
  append_member(out, "requests_per_minute", report.budget.per_minute);
  out += ',';
  append_member(out, "used_last_minute", report.budget.used_last_minute);
  out += ',';
  append_member(out, "wanted_last_cycle", report.budget.wanted);
  out += ',';
  append_member(out, "planned_last_cycle", report.budget.planned);
  out += ',';
  append_member(out, "deferred", report.budget.deferred);
  out += "},\"back_off\":";
  out += settings.back_off ? "true" : "false";
  out += ",\"waits\":";
  append_waits(out, report.waits);
  out += ",\"preset\":";
  // Any preset other than polite is written as null.
  out += settings.preset == PacingPreset::polite ? "\"polite\"" : "null";
  out += ",\"suggest_polite\":";
  // Strictly more than the limit: a rate equal to k_many_requests_per_hour suggests nothing, and
  // neither does any rate once the polite preset is on.
  const bool many = per_hour > k_many_requests_per_hour;
  out += many && settings.preset != PacingPreset::polite ? "true" : "false";
  out += '}';
  return out;
}

Route pacing_route(const MarketPacer& pacer) {
  // The handler holds the pacer by reference, so `pacer` must outlive the route.
  return {"pacing", "GET", "/api/pacing", k_rank, [&pacer](const RouteRequest&, const Reply&) {
            return RouteOutcome(
                Response{200, "application/json", pacing_json(pacer.report(), pacer.settings())});
          }};
}

}  // namespace bidwatch
