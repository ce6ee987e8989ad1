#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/unix_clock.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/host_pauses.hpp"
#include "cycle/pacing_settings.hpp"
#include "cycle/request_budget.hpp"
#include "cycle/request_log.hpp"
#include "net/connection_cache.hpp"
#include "records/records.hpp"
#include "scrape/market_settings.hpp"
#include "store/store.hpp"

namespace bidwatch {

// A count of requests that may be in flight at once, shared by every thread that asks for
// one. A slot is held by a `Slot` and given back when it goes, however the request ends.
class RequestSlots {
 public:
  // `count` slots, at least one.
  explicit RequestSlots(std::size_t count);

  class Slot {
   public:
    explicit Slot(RequestSlots& slots) : slots_(&slots) {}
    Slot(Slot&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() {
      if (slots_ != nullptr) slots_->release();
    }

   private:
    RequestSlots* slots_;
  };

  // Waits until a slot is free and takes it.
  [[nodiscard]] Slot acquire();

  // How many slots are taken now.
  [[nodiscard]] std::size_t in_use() const;

 private:
  void release();

  const std::size_t count_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::size_t in_use_ = 0;  // guarded by mutex_
};

// Whether the own page of `auction` is to be fetched at `now` under `settings`, given when
// it was last fetched (none: not since the program started). An auction whose end moment is
// unknown (0) always is. With `ended` once, an auction marked final is not. With `schedule`
// by_time_left, one whose end is at most 30 minutes away or has passed is fetched every
// cycle, one ending within a day every 10 minutes, any other every hour.
[[nodiscard]] bool auction_page_due(const Auction& auction,
                                    std::optional<std::int64_t> last_fetched, std::int64_t now,
                                    const PacingSettings& settings);

// The settings the refreshes fetch with: `market`, with one cache of clients for all of their
// listing and auction fetches, which keeps their connections alive with
// `pacing.reuse_connections` and otherwise closes each after its request. The cache keeps
// at most `kept_clients` idle clients, so that what they hold stays within the cycle's
// descriptors.
[[nodiscard]] MarketSettings refresh_market_settings(
    MarketSettings market, const PacingSettings& pacing,
    std::size_t kept_clients = ConnectionCache::k_kept_clients);

// The most requests in flight at once under `settings.max_in_flight` (0: no limit) and
// `share_bound`, what the cycle's descriptors hold (0: no bound): the smaller; 0 when
// neither limits them.
[[nodiscard]] std::size_t requests_in_flight_bound(const PacingSettings& settings,
                                                   std::size_t share_bound);

// What the pacing of the update cycle's requests shows: hosts waited for, the budget, the
// requests made.
struct PacingReport {
  std::int64_t at = 0;  // the moment of the report, Unix seconds
  std::vector<HostWait> waits;
  BudgetState budget;
  RequestTotals requests;
};

// The shared state of the paced marketplace: which auction page was fetched when, the hosts
// that asked to wait, the request budget and the log of the requests made. Thread-safe.
class MarketPacer {
 public:
  // At most requests_in_flight_bound(settings, share_bound) requests in flight at once; the
  // others wait their turn.
  explicit MarketPacer(const PacingSettings& settings, UnixClock now = system_unix_seconds,
                       std::size_t share_bound = 0);

  // The update cycle begins on `accounts`: with a request budget, the pages the cycle will
  // want are planned, most urgent first (auctions ending within 5 minutes or ended but not
  // final, then listing pages, the least recently fetched first, then the other auctions by
  // time left, those whose end is unknown last). A listing that `listing_due` (when given)
  // says is not due is left out of the plan. Without a budget nothing is done.
  using ListingDue = std::function<bool(const std::string& account, const std::string& search)>;
  void plan_cycle(const StoreMap& accounts, const ListingDue& listing_due = {});

  [[nodiscard]] PacingReport report() const;
  // The wait of the host of `url`, when it is waited for now.
  [[nodiscard]] std::optional<HostWait> wait_for(const std::string& url) const;

  [[nodiscard]] const PacingSettings& settings() const { return settings_; }

 private:
  friend Marketplace paced_marketplace(Marketplace market,
                                       const std::shared_ptr<MarketPacer>& pacer);
  struct State;

  // Whether the page of `url` may be asked for now: its host not waited for, the budget not
  // spent. Gives the leave to hand back with what was heard.
  [[nodiscard]] std::optional<HostPauses::Ticket> admit(const std::string& url, std::int64_t now);
  void heard(const HostPauses::Ticket& ticket, const PageAnswer& answer, std::int64_t now);
  [[nodiscard]] std::optional<RequestSlots::Slot> take_slot() const;

  const PacingSettings settings_;
  const UnixClock now_;
  std::shared_ptr<State> state_;
};

// `market` with its requests paced by `pacer`: at most `max_in_flight` listing and auction
// pages at once across every copy (when not 0); an auction's own page fetched only when
// auction_page_due says so; no page of a host that waits (back_off) or beyond the budget
// (requests_per_minute): such a listing is not fetched (ListingFetch::not_fetched) and such
// an auction keeps what it has, but for its picture: the one its page gave at its last
// fetch, when there was one. The moment each page was last fetched is kept in memory by
// auction address, shared by the copies, so one fetch serves every account holding the
// auction under `by_time_left`.
[[nodiscard]] Marketplace paced_marketplace(Marketplace market,
                                            const std::shared_ptr<MarketPacer>& pacer);

// paced_marketplace with a pacer of its own on `settings` and `now`.
[[nodiscard]] Marketplace paced_marketplace(Marketplace market, const PacingSettings& settings,
                                            UnixClock now = system_unix_seconds);

}  // namespace bidwatch
