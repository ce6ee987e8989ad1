/*
 * Decides whether an alert has to wait for the end of a channel's quiet hours, and merges what
 * waited into fewer entries. quiet_until reads the hours, tests `now` against them, and only then
 * asks whether the alert comes through. released_after_quiet_hours works on the held entries alone
 * and reads no clock.
 */
#include "alerts/quiet_hours.hpp"

#include <algorithm>
#include <utility>

namespace bidwatch {

std::optional<QuietHours> quiet_hours_of(const AlertChannel& channel) {
  const auto from = parse_clock_time(channel.quiet_from);
  const auto until = parse_clock_time(channel.quiet_until);
  // Equal times mean no quiet hours; in_quiet_hours would take them as the whole day.
  if (!from || !until || *from == *until) return std::nullopt;
  return QuietHours{*from, *until};
}

bool in_quiet_hours(const QuietHours& hours, std::int64_t unix_seconds) {
  const int now = local_clock_time(unix_seconds).minutes;
  const int from = hours.from.minutes;
  const int until = hours.until.minutes;
  if (from < until) return now >= from && now < until;
  // With 22:00 to 07:00, 23:00 passes the first test and 06:59 the second, while 07:00 itself
  // passes neither.
  return now >= from || now < until;  // over midnight
}

bool comes_through_quiet_hours(const AlertChannel& channel, const Alert& alert,
                               const MarkedAuction& marked) {
  // all_of is true over no events, so without the empty test an alert that has none would come
  // through.
  if (!channel.quiet_urgent || alert.events.empty()) return false;
  return std::all_of(alert.events.begin(), alert.events.end(), [&](const AlertEvent& event) {
    const EventKindRow* row = row_of(k_event_kinds, event.kind);
    return row != nullptr && row->urgent && marked(event);
  });
}

std::optional<std::int64_t> quiet_until(const AlertChannel& channel, const Alert& alert,
                                        std::int64_t now, const MarkedAuction& marked) {
  const auto hours = quiet_hours_of(channel);
  if (!hours || !in_quiet_hours(*hours, now)) return std::nullopt;
  if (comes_through_quiet_hours(channel, alert, marked)) return std::nullopt;
  return next_local_moment(hours->until, now);
}

std::vector<OutboxEntry> released_after_quiet_hours(std::vector<OutboxEntry> held) {
  std::vector<OutboxEntry> released;
  std::optional<OutboxEntry> digest;
  std::size_t alerts_in_digest = 0;
  for (OutboxEntry& entry : held) {
    if (entry.alert.is_summary()) {
      released.push_back(std::move(entry));
      continue;
    }
    ++alerts_in_digest;
    if (!digest) {
      digest = std::move(entry);
      continue;
    }
    auto& events = digest->alert.events;
    std::move(entry.alert.events.begin(), entry.alert.events.end(), std::back_inserter(events));
  }
  if (digest) {
    digest->alert.quiet = digest->alert.quiet || alerts_in_digest > 1;
    released.push_back(std::move(*digest));
  }
  // The digest keeps the first alert's id but is appended last. Held alerts 3 and 8 with summary 5
  // between them give 5, 3 here, and sorting restores 3, 5.
  std::sort(released.begin(), released.end(),
            [](const OutboxEntry& a, const OutboxEntry& b) { return a.id < b.id; });
  return released;
}

}  // namespace bidwatch
