#pragma once

#include <cstdint>
#include <optional>

#include "alerts/alert_store.hpp"
#include "alerts/alert_types.hpp"

namespace bidwatch {

// Asked by a channel's worker before the head of its queue goes out: none when `entry` may
// be sent on `channel` at `now`, else the moment it waits for (the worker leaves it at the
// head until then, and what is behind it waits as well). Today every alert goes at once.
[[nodiscard]] std::optional<std::int64_t> held_until(const AlertChannel& channel,
                                                     const OutboxEntry& entry, std::int64_t now);

}  // namespace bidwatch
