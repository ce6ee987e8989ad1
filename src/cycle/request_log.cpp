/*
 * Tallies requests in a ring of one-minute slots covering a day, and per host without expiry.
 * Counting overwrites a slot left from an earlier day; totals filter slots by their minute, so
 * stale ones need no clearing.
 */
#include "cycle/request_log.hpp"

#include <algorithm>

namespace bidwatch {
namespace {

constexpr std::int64_t k_minute = 60;

// Rounds down for negative seconds too: -1 gives -60 / 60 = -1, not 0.
std::int64_t minute_of(std::int64_t second) {
  return second >= 0 ? second / k_minute : (second - k_minute + 1) / k_minute;
}

}  // namespace

RequestLog::RequestLog(std::int64_t started) : started_(started) {}

void RequestLog::count(const std::string& host, std::int64_t now) {
  const std::int64_t minute = minute_of(now);
  const auto minutes = static_cast<std::int64_t>(k_minutes_a_day);
  const auto slot = static_cast<std::size_t>(((minute % minutes) + minutes) % minutes);
  std::lock_guard lock(mutex_);
  Minute& entry = minutes_[slot];
  if (entry.at != minute) entry = {minute, 0};
  ++entry.count;
  ++by_host_[host];
}

RequestTotals RequestLog::totals(std::int64_t now) const {
  const std::int64_t minute = minute_of(now);
  RequestTotals totals;
  totals.counting_since = started_;
  std::lock_guard lock(mutex_);
  for (const Minute& entry : minutes_) {
    // Skips unused slots (-1) and minutes ahead of now, as after a clock set back.
    if (entry.at > minute || entry.at < 0) continue;
    if (entry.at > minute - 60) totals.last_hour += entry.count;
    if (entry.at > minute - static_cast<std::int64_t>(k_minutes_a_day)) {
      totals.last_day += entry.count;
    }
  }
  totals.by_host.assign(by_host_.begin(), by_host_.end());
  std::sort(totals.by_host.begin(), totals.by_host.end());
  return totals;
}

}  // namespace bidwatch
