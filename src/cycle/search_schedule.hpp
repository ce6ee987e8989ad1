#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/unix_clock.hpp"
#include "cycle/account_refresh.hpp"

namespace bidwatch {

// How often the listing page of a saved search is fetched. The auctions the search holds
// are refreshed from their own pages whatever its interval.
enum class SearchInterval { every_cycle, minutes_5, minutes_15, minutes_60, paused };

// The interval's name in the HTTP interface and the history: "every_cycle", "5m", "15m",
// "60m" or "paused".
[[nodiscard]] std::string_view interval_name(SearchInterval interval);

// The interval called `name`; none for a name that is not one of the five.
[[nodiscard]] std::optional<SearchInterval> interval_named(std::string_view name);

// Whether the listing of a search with `interval` is to be fetched at `now` (Unix seconds),
// given when it was last fetched (none: not since the program started), in update cycles
// `cycle_pause` apart. Every cycle: always; paused: never; otherwise when it was not
// fetched yet, or at least the interval less half a pause has passed, so that a cycle that
// comes a little early still counts: a 5-minute search is fetched every 10th cycle of 30 s.
[[nodiscard]] bool listing_due(SearchInterval interval, std::optional<std::int64_t> last_fetched,
                               std::int64_t now, std::chrono::milliseconds cycle_pause);

// The interval of each saved search, by account and search address, and the moment each
// listing was last fetched, in memory. A search not set is checked every cycle. Safe to
// call from any thread; the lock is held for a lookup, or a copy of one account's intervals.
class SearchSchedule {
 public:
  // Sets the interval of `search` of `account`; false when it had that interval already.
  bool set_interval(const std::string& account, const std::string& search, SearchInterval interval);
  [[nodiscard]] SearchInterval interval(const std::string& account,
                                        const std::string& search) const;
  // The intervals of the searches of `account` that are not checked every cycle.
  [[nodiscard]] std::unordered_map<std::string, SearchInterval> intervals(
      const std::string& account) const;

  // Whether the listing of `search` of `account` is due at `now` (listing_due).
  [[nodiscard]] bool due(const std::string& account, const std::string& search, std::int64_t now,
                         std::chrono::milliseconds cycle_pause) const;
  // Notes that the listing of `search` of `account` was fetched at `now`.
  void fetched(const std::string& account, const std::string& search, std::int64_t now);

 private:
  struct Entry {
    SearchInterval interval = SearchInterval::every_cycle;
    std::optional<std::int64_t> last_fetched;
  };
  using Searches = std::unordered_map<std::string, Entry>;

  [[nodiscard]] const Entry* find(const std::string& account, const std::string& search) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Searches> accounts_;  // guarded by mutex_
};

// `market` for the refresh of the account `account`: the listing of a search that
// `schedule` does not have due at the moment `now` gives is not asked for
// (ListingFetch::not_fetched); one that `market` fetched is noted in `schedule` at that
// moment. Auction pages go to `market` as they come. `schedule` must outlive the result.
[[nodiscard]] Marketplace scheduled_marketplace(Marketplace market, SearchSchedule& schedule,
                                                std::string account, UnixClock now,
                                                std::chrono::milliseconds cycle_pause);

}  // namespace bidwatch
