#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "alerts/alert_types.hpp"
#include "records/records.hpp"

namespace bidwatch {

// How long before an auction's end its event reminds.
inline constexpr int k_calendar_reminder_minutes = 15;

// The stable UID of the event of the auction at `auction` in the feed of account `account`:
// a hash of both, "<32 hex digits>@bidwatch", so that a calendar app moves the event when
// the end moves instead of adding one, and the UID tells neither name.
[[nodiscard]] std::string calendar_event_uid(std::string_view account, std::string_view auction);

// The iCalendar feed (RFC 5545) of the running auctions of `account`, named `name`: every
// auction address once, whatever searches hold it, that is not final and whose end is
// known, as an event at its end (with its price and link) and a reminder
// k_calendar_reminder_minutes before it; with `only`, just the auctions it names. `now` is
// the feed's DTSTAMP; the texts are in `language`. Events are in the order of their ends.
[[nodiscard]] std::string calendar_feed(std::string_view name, const Account& account,
                                        const std::unordered_set<std::string>* only,
                                        std::int64_t now, Language language);

}  // namespace bidwatch
