#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/unix_clock.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/pacing_settings.hpp"
#include "records/records.hpp"
#include "scrape/market_settings.hpp"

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
// `pacing.reuse_connections` and otherwise closes each after its request.
[[nodiscard]] MarketSettings refresh_market_settings(MarketSettings market,
                                                     const PacingSettings& pacing);

// `market` with its requests paced by `settings`, the moments read from `now`: at most
// `max_in_flight` listing and auction pages at once across every copy (when not 0), and an
// auction's own page fetched only when auction_page_due says so. The moment each page was
// last fetched is kept in memory by auction address, shared by the copies, so one fetch
// serves every account holding the auction. An auction not fetched keeps what it has, but
// for its picture: the one its page gave at its last fetch, when there was one. With the
// defaults (whatever `reuse_connections`) `market` is returned as it is.
[[nodiscard]] Marketplace paced_marketplace(Marketplace market, const PacingSettings& settings,
                                            UnixClock now = system_unix_seconds);

}  // namespace bidwatch
