#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "records/records.hpp"
#include "scrape/market_settings.hpp"
#include "scrape/page_answer.hpp"
#include "scrape/price_time.hpp"

namespace bidwatch {

// How the fetch and the reading of a listing page went, for the health of a saved search.
struct ListingCheck {
  std::optional<long> status;  // none: the request brought no response
  std::string error;           // the request's one-line failure, or the body's; empty: none
  std::size_t rows = 0;        // the auctions read
  bool market_host = false;    // the address has the origin of `market_base`
  bool listing = false;        // the page had rows in the listing's layout
  std::string retry_after{};   // the answer's Retry-After header, empty when absent
  bool challenge = false;      // no listing row, and the markers of challenge_page

  bool operator==(const ListingCheck&) const = default;
};

// The check's answer, for pacing.
[[nodiscard]] inline PageAnswer answer_of(const ListingCheck& check) {
  return {check.status, check.retry_after, check.challenge};
}

// A listing's auctions and, when the marketplace can tell, how its page looked.
struct ListingFetch {
  ListingFetch() = default;
  // Auctions without a check, as a marketplace held in memory gives them; implicit, so that
  // such a marketplace's listing function may return its map as it is.
  ListingFetch(AuctionMap listed) : auctions(std::move(listed)) {}
  ListingFetch(AuctionMap listed, std::optional<ListingCheck> page)
      : auctions(std::move(listed)), check(std::move(page)) {}

  AuctionMap auctions;
  std::optional<ListingCheck> check;
  // False when the page was not asked for (its search not due, the marketplace asked to
  // wait, the request budget spent): the search then counts as not checked at all.
  bool fetched = true;

  [[nodiscard]] static ListingFetch not_fetched() {
    ListingFetch fetch;
    fetch.fetched = false;
    return fetch;
  }
};

// A listing page's auctions and whether the page had any row in the listing's layout.
struct ListingReading {
  AuctionMap auctions;
  bool listing = false;
  bool challenge = false;  // no listing row, and the markers of challenge_page
};

// The auctions of a listing page's text, keyed by their address; of two rows with the same
// address the later wins. A row is a `tr` with `bgcolor` and without `align` whose left
// cell (`td align="LEFT"`) has a link with a child node; `clock` is read once per row
// that has a non-empty remaining-time text. Addresses and calendar links from `settings`.
[[nodiscard]] AuctionMap read_listing(std::string_view html, const WallClock& clock,
                                      const MarketSettings& settings);

// read_listing, and whether any `tr` with `bgcolor` and without `align` was there at all.
[[nodiscard]] ListingReading read_listing_page(std::string_view html, const WallClock& clock,
                                               const MarketSettings& settings);

// Fetches the listing page at `url` (2 s for the response, 2 s for the body) and reads it.
// Never fails: a failed request prints the client's one-line description on standard
// output and gives an empty map; a status outside 200-299 gives an empty map silently; an
// unreadable body counts as an empty page.
[[nodiscard]] AuctionMap auctions_from_url(const std::string& url, const MarketSettings& settings);

// auctions_from_url, printing the same lines, with the check of the page beside the auctions.
[[nodiscard]] ListingFetch fetch_listing(const std::string& url, const MarketSettings& settings);

}  // namespace bidwatch
