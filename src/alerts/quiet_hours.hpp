#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "alerts/alert_store.hpp"
#include "alerts/alert_types.hpp"
#include "alerts/clock_time.hpp"

namespace bidwatch {

// A channel's quiet hours: from `from` up to `until`, local time; over midnight when
// `until` comes first (22:00 to 07:00).
struct QuietHours {
  ClockTime from;
  ClockTime until;
};

// The quiet hours of `channel`; none when it has none (or their members are no times).
[[nodiscard]] std::optional<QuietHours> quiet_hours_of(const AlertChannel& channel);

// Whether `unix_seconds` lies in `hours`.
[[nodiscard]] bool in_quiet_hours(const QuietHours& hours, std::int64_t unix_seconds);

// Whether an event is about an auction the account marked: starred in its watch list, or
// named in the `auctions` of the rule that found it.
using MarkedAuction = std::function<bool(const AlertEvent& event)>;

// Whether `alert` comes through the quiet hours of `channel`: the channel lets urgent alerts
// through and each of its events is urgent (EventKindRow::urgent) and about a marked
// auction.
[[nodiscard]] bool comes_through_quiet_hours(const AlertChannel& channel, const Alert& alert,
                                             const MarkedAuction& marked);

// When `alert` may go out on `channel` at `now`: none for now, else the end of the quiet
// hours it fell due in.
[[nodiscard]] std::optional<std::int64_t> quiet_until(const AlertChannel& channel,
                                                      const Alert& alert, std::int64_t now,
                                                      const MarkedAuction& marked);

// What `held` (a channel's alerts kept through its quiet hours, in order) goes back to the
// outbox as: their events as one digest in the place of the first, each summary after it in
// its own place; a single alert alone as itself.
[[nodiscard]] std::vector<OutboxEntry> released_after_quiet_hours(std::vector<OutboxEntry> held);

}  // namespace bidwatch
