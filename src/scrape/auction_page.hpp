#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/status.hpp"
#include "records/records.hpp"
#include "scrape/market_settings.hpp"
#include "scrape/page_answer.hpp"

namespace bidwatch {

// What an auction's own page shows: the last readable price among the direct child texts
// of its `b` elements that contain "EUR", the first bid count of its texts, and the address
// of its last `img` with the id "item_top_img" (the placeholder picture when that has no
// `src`).
struct AuctionPageReading {
  std::optional<float> price;
  std::optional<std::string> thumb;
  std::optional<int> bids{};  // the first bid count of its texts ("(3 Gebote)")
  bool challenge = false;     // neither price nor picture, and the markers of challenge_page

  bool operator==(const AuctionPageReading&) const = default;
};

// The reading of an auction page's text; picture addresses under `settings.link_prefix()`.
[[nodiscard]] AuctionPageReading read_auction_page(std::string_view html,
                                                   const MarketSettings& settings);

// Auction::update with the clock given as Unix seconds, in place: `is_price_final` from the
// end test first, then price and picture from the page at `url`. A failed request prints the
// client's description; a status outside 200-299 prints "ERR " and the body on one line and
// changes nothing more. Gives how the marketplace answered.
PageAnswer update_from_auction_page(Auction& auction, std::int64_t now_unix_seconds,
                                    const MarketSettings& settings);

// The one-line form of an error page's body read for the "ERR " line: the text between
// double quotation marks with quotation marks, reverse solidi and control characters (DEL
// among them) escaped, or, for a failed read, "unreadable body: " and the client's description.
[[nodiscard]] std::string error_page_line(std::string_view body_text, const Status& body_read);

}  // namespace bidwatch
