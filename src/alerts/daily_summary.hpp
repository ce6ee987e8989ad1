#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "alerts/alert_types.hpp"

namespace bidwatch {

// A daily summary tells of the day before it: the 24 hours up to its moment.
inline constexpr std::int64_t k_summary_span_seconds = std::int64_t{24} * 60 * 60;

// Whether the daily summary of `channel` is due at `now`: the channel has one, its time of
// day (local time) has come today, and today's has not gone out (`last_day`, the local date
// of the last, none before the first). A summary whose moment passed while bidwatch was not
// running goes out once it runs again that day.
[[nodiscard]] bool summary_due(const AlertChannel& channel, std::int64_t now,
                               const std::optional<std::string>& last_day);

// The alert of a summary of `day` for `account`.
[[nodiscard]] Alert summary_alert(const std::string& account, AccountDay day);

}  // namespace bidwatch
