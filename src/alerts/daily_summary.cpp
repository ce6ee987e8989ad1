/*
 * Decides by local time and date whether a summary is due, and wraps a day's figures in an alert.
 */
#include "alerts/daily_summary.hpp"

#include <utility>

#include "alerts/clock_time.hpp"

namespace bidwatch {

bool summary_due(const AlertChannel& channel, std::int64_t now,
                 const std::optional<std::string>& last_day) {
  if (!channel.enabled) return false;
  const auto at = parse_clock_time(channel.summary_at);
  // Empty or malformed text parses to none, so nothing is due.
  if (!at || local_clock_time(now).minutes < at->minutes) return false;
  // An unset last_day is unequal to any date.
  return last_day != local_day(now);
}

Alert summary_alert(const std::string& account, AccountDay day) {
  Alert alert;
  alert.account = account;
  alert.summary = std::move(day);
  return alert;
}

}  // namespace bidwatch
