#pragma once

#include <string>
#include <string_view>

#include "query/records/records.hpp"
#include "query/scrape/market_settings.hpp"
#include "query/scrape/price_time.hpp"

namespace bidwatch {

// The auctions of a listing page's text, keyed by their address; of two rows with the same
// address the later wins. A row is a `tr` with `bgcolor` and without `align` whose left
// cell (`td align="LEFT"`) has a link with a child node; `clock` is read once per row
// that has a non-empty remaining-time text. Addresses and calendar links from `settings`.
[[nodiscard]] AuctionMap read_listing(std::string_view html, const WallClock& clock,
                                      const MarketSettings& settings);

// Fetches the listing page at `url` (2 s for the response, 2 s for the body) and reads it.
// Never fails: a failed request prints the client's one-line description on standard
// output and gives an empty map; a status outside 200-299 gives an empty map silently; an
// unreadable body counts as an empty page.
[[nodiscard]] AuctionMap auctions_from_url(const std::string& url, const MarketSettings& settings);

}  // namespace bidwatch
