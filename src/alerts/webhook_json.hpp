#pragma once

#include <string>

#include "alerts/alert_types.hpp"

namespace bidwatch {

// The compact JSON a webhook receives. One event:
// {"event":"new_auction","account":"...","search":"...","auction":"...","description":"...",
//  "price":12.5,"end":1766245928,"link":"...","picture":"..."}, with "end" null when unknown
// and "picture" null when there is none; "link" is the auction's address, or the search's for
// search_failing and search_recovered. A digest:
// {"event":"digest","account":"...","events":[<one event's object>, ...]}, with "quiet":true
// after "account" for what waited for the end of the channel's quiet hours. A daily summary:
// {"event":"daily_summary","account":"...","since":...,"until":...,"new_auctions":{"count":4,
//  "first":[{"description":"...","price":12.5,"link":"..."}]},"price_changes":{"count":2,
//  "biggest":{"description":"...","from":15,"to":20,"link":"..."} or null},"ended":{"count":1,
//  "first":[{"description":"...","final_price":31,"link":"..."}]}}.
// Text that is not valid UTF-8 has U+FFFD in place of the invalid bytes.
[[nodiscard]] std::string webhook_json(const Alert& alert);

}  // namespace bidwatch
