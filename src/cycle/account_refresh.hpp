#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "records/records.hpp"
#include "scrape/listing_page.hpp"
#include "scrape/market_settings.hpp"
#include "scrape/page_answer.hpp"

namespace bidwatch {

// Where a refresh gets its data: a listing page's auctions (with the page's check when the
// marketplace can tell), and an auction's own page, brought into the auction in place with
// how the marketplace answered.
struct Marketplace {
  std::function<ListingFetch(const std::string& listing_url)> listing;
  std::function<PageAnswer(Auction&)> update_auction;
};

// Auction addresses whose listing rows a refresh leaves out of one saved search.
using AuctionSet = std::unordered_set<std::string>;
// The left-out auctions of an account, by search address.
using DismissedAuctions = std::unordered_map<std::string, AuctionSet>;

// What a refresh reports while it runs, for a record kept beside the accounts file; an
// empty function is not called. They are called on the refresh's thread and must not wait.
struct RefreshObserver {
  // The listing page of `search` was fetched and the marketplace told how it looked.
  std::function<void(const std::string& search, const ListingCheck& check)> listing_checked;
  // `auction` of `search` as the refresh leaves it: listed, or refreshed from its own page.
  std::function<void(const std::string& search, const Auction& auction)> auction_seen;
};

// What a stoppable marketplace throws from a call made after its stop: it unwinds the refresh
// in progress, which the update daemon then drops. Not a std::exception, so that nothing on
// the way takes it for a failure.
struct RefreshStopped {};

// A stop that a stoppable marketplace obeys, set once.
class MarketStop {
 public:
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_.store(true, std::memory_order_relaxed);
    }
    stopped_changed_.notify_all();
  }
  [[nodiscard]] bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

  // Waits until `deadline` or the stop, whichever comes first; true when stopped.
  bool wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return stopped_changed_.wait_until(lock, deadline, [this] { return stopped(); });
  }

 private:
  std::atomic<bool> stopped_{false};
  mutable std::mutex mutex_;  // orders the stop before the waits that check it
  mutable std::condition_variable stopped_changed_;
};

// `market`, except that once `stop` is set every call throws RefreshStopped before it
// fetches anything: a refresh then ends within the fetch it is in.
[[nodiscard]] Marketplace stoppable_marketplace(Marketplace market,
                                                const std::shared_ptr<const MarketStop>& stop);

// The real marketplace at `settings`: `fetch_listing` and `Auction::update`. It keeps
// its own copy of `settings`.
[[nodiscard]] Marketplace live_marketplace(const MarketSettings& settings);

// One saved search brought up to date: the listing's auctions merged in (a listed auction
// replaces the known one whole; one in `dismissed` is left out), `avg_price` averaged over
// the merged map (NaN without auctions), then every auction refreshed from its own page.
// No auction is removed. `observer` hears of the listing's check and of every auction.
[[nodiscard]] Query refresh_query(const std::string& listing_url, const Query& query,
                                  const Marketplace& market, const AuctionSet& dismissed = {},
                                  const RefreshObserver& observer = {});

// A copy of `auction` refreshed from its own page; `auction` is unchanged.
[[nodiscard]] Auction refreshed_auction(const Auction& auction, const Marketplace& market);

// Every saved search of `account` refreshed, one after the other, each leaving out its
// entry of `dismissed`; `account` is unchanged.
[[nodiscard]] Account refresh_account(const Account& account, const Marketplace& market,
                                      const DismissedAuctions& dismissed = {},
                                      const RefreshObserver& observer = {});

}  // namespace bidwatch
