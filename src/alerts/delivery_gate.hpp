#pragma once

#include <cstdint>
#include <optional>

#include "alerts/alert_store.hpp"
#include "alerts/alert_types.hpp"
#include "alerts/quiet_hours.hpp"

namespace bidwatch {

// Asked by a channel's worker before an alert of its queue goes out: none when `entry` may
// be sent on `channel` at `now`, else the moment it waits for. The worker then holds it
// (AlertStore::hold) with what else waits for that moment and goes on with the rest of the
// queue; the dispatcher puts what was held back at the head of the queue once that moment
// has come. Today: the end of the channel's quiet hours, for an alert that does not come
// through them (`marked`: see comes_through_quiet_hours).
[[nodiscard]] std::optional<std::int64_t> held_until(const AlertChannel& channel,
                                                     const OutboxEntry& entry, std::int64_t now,
                                                     const MarkedAuction& marked);

}  // namespace bidwatch
