/*
 * Passes the entry's alert on to quiet_until, whose answer is the gate's only reason to wait.
 */
#include "alerts/delivery_gate.hpp"

namespace bidwatch {

std::optional<std::int64_t> held_until(const AlertChannel& channel, const OutboxEntry& entry,
                                       std::int64_t now, const MarkedAuction& marked) {
  return quiet_until(channel, entry.alert, now, marked);
}

}  // namespace bidwatch
