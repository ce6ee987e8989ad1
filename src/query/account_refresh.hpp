#pragma once

#include <functional>
#include <string>

#include "query/records/records.hpp"
#include "query/scrape/market_settings.hpp"

namespace bidwatch {

// Where a refresh gets its data: a listing page's auctions, and an auction's own page.
struct Marketplace {
  std::function<AuctionMap(const std::string& listing_url)> listing;
  std::function<void(Auction&)> update_auction;
};

// The real marketplace at `settings`: `auctions_from_url` and `Auction::update`. It keeps
// its own copy of `settings`.
[[nodiscard]] Marketplace live_marketplace(const MarketSettings& settings);

// One saved search brought up to date: the listing's auctions merged in (a listed auction
// replaces the known one whole), `avg_price` averaged over the merged map (NaN without
// auctions), then every auction refreshed from its own page. No auction is removed.
[[nodiscard]] Query refresh_query(const std::string& listing_url, const Query& query,
                                  const Marketplace& market);

// A copy of `auction` refreshed from its own page; `auction` is unchanged.
[[nodiscard]] Auction refreshed_auction(const Auction& auction, const Marketplace& market);

// Every saved search of `account` refreshed, one after the other; `account` is unchanged.
[[nodiscard]] Account refresh_account(const Account& account, const Marketplace& market);

}  // namespace bidwatch
