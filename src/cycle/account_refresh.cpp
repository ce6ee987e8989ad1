/*
 * Builds refreshed copies of saved searches from whatever marketplace it is handed, live or
 * wrapped. An account refresh walks its searches in turn; each one fetches its listing first,
 * merges the rows into a copy of the known auctions, and then asks for each auction's own page.
 * The input account is never written to, so an exception from a marketplace call, such as the stop
 * signal, discards the partial result and leaves the old data whole.
 */
#include "cycle/account_refresh.hpp"

#include "base/unix_clock.hpp"
#include "scrape/auction_page.hpp"
#include "scrape/listing_page.hpp"

namespace bidwatch {
namespace {

// Sum and count in float, as the average is kept: a float divided by a float.
float average_price(const AuctionMap& auctions) {
  float sum = 0.0f;
  for (const auto& [url, auction] : auctions) sum += auction.price;
  return sum / static_cast<float>(auctions.size());
}

}  // namespace

Marketplace live_marketplace(const MarketSettings& settings) {
  // Both functions carry their own copy of the settings, so they may outlive the caller's object.
  return {[settings](const std::string& url) { return fetch_listing(url, settings); },
          [settings](Auction& auction) {
            // The clock is read at each call, so auctions late in a long refresh get their own
            // moment.
            return update_from_auction_page(auction, system_unix_seconds(), settings);
          }};
}

Marketplace stoppable_marketplace(Marketplace market,
                                  const std::shared_ptr<const MarketStop>& stop) {
  // The shared pointer is copied into both functions and keeps the stop alive as long as they
  // exist. The check comes before the inner call; a fetch already running is not interrupted.
  return {[listing = std::move(market.listing), stop](const std::string& url) {
            if (stop->stopped()) throw RefreshStopped{};
            return listing(url);
          },
          [update = std::move(market.update_auction), stop](Auction& auction) {
            if (stop->stopped()) throw RefreshStopped{};
            return update(auction);
          }};
}

Auction refreshed_auction(const Auction& auction, const Marketplace& market) {
  Auction copy = auction;
  (void)market.update_auction(copy);
  return copy;
}

Query refresh_query(const std::string& listing_url, const Query& query, const Marketplace& market,
                    const AuctionSet& dismissed, const RefreshObserver& observer) {
  AuctionMap merged = query.auctions;
  ListingFetch listed = market.listing(listing_url);
  if (listed.fetched && listed.check && observer.listing_checked)
    observer.listing_checked(listing_url, *listed.check);
  for (auto& [url, fresh] : listed.auctions) {
    // This skips the listing row only: a dismissed auction already in `query` stays in the merge
    // and is still refreshed below.
    if (dismissed.contains(url)) continue;
    // A listed auction starts over from the listing, `is_price_final` included.
    merged.insert_or_assign(url, std::move(fresh));
  }
  Query refreshed;
  // Taken before the page fetches, so prices they change do not count: 10 and 20 give 15 even if
  // the second page then says 30.
  refreshed.avg_price = average_price(merged);
  refreshed.auctions.reserve(merged.size());
  for (const auto& [url, auction] : merged) {
    const auto placed = refreshed.auctions.emplace(url, refreshed_auction(auction, market)).first;
    if (observer.auction_seen) observer.auction_seen(listing_url, placed->second);
  }
  return refreshed;
}

Account refresh_account(const Account& account, const Marketplace& market,
                        const DismissedAuctions& dismissed, const RefreshObserver& observer) {
  // A named empty set lets the choice below bind a reference in both cases, without copying a set.
  static const AuctionSet k_none;
  Account refreshed;
  refreshed.queries.reserve(account.queries.size());
  for (const auto& [url, query] : account.queries) {
    const auto left_out = dismissed.find(url);
    refreshed.queries.emplace(
        url, refresh_query(url, query, market,
                           left_out == dismissed.end() ? k_none : left_out->second, observer));
  }
  return refreshed;
}

Account Account::updated(const MarketSettings& settings) const {
  return refresh_account(*this, live_marketplace(settings));
}

}  // namespace bidwatch
