/*
 * Decides whether a search's listing page is asked for in this cycle. SearchSchedule keeps an
 * interval and a last fetch time per account and search address under one mutex, and listing_due
 * turns the two into a yes or no. scheduled_marketplace puts that question in front of a
 * marketplace's listing call and records the fetches that took place, which the next question is
 * then measured from.
 */
#include "cycle/search_schedule.hpp"

#include <array>
#include <utility>

namespace bidwatch {
namespace {

struct NamedInterval {
  SearchInterval interval;
  std::string_view name;
  std::chrono::minutes length;  // zero for every cycle and for paused
};

constexpr std::array<NamedInterval, 5> k_intervals = {{
    {SearchInterval::every_cycle, "every_cycle", std::chrono::minutes(0)},
    {SearchInterval::minutes_5, "5m", std::chrono::minutes(5)},
    {SearchInterval::minutes_15, "15m", std::chrono::minutes(15)},
    {SearchInterval::minutes_60, "60m", std::chrono::minutes(60)},
    {SearchInterval::paused, "paused", std::chrono::minutes(0)},
}};

const NamedInterval& named(SearchInterval interval) {
  for (const NamedInterval& entry : k_intervals) {
    if (entry.interval == interval) return entry;
  }
  return k_intervals.front();
}

}  // namespace

std::string_view interval_name(SearchInterval interval) { return named(interval).name; }

std::optional<SearchInterval> interval_named(std::string_view name) {
  for (const NamedInterval& entry : k_intervals) {
    if (entry.name == name) return entry.interval;
  }
  return std::nullopt;
}

bool listing_due(SearchInterval interval, std::optional<std::int64_t> last_fetched,
                 std::int64_t now, std::chrono::milliseconds cycle_pause) {
  // Paused has length zero in the table, so the comparison at the end would find it due every
  // time; it has to be answered first.
  if (interval == SearchInterval::paused) return false;
  if (interval == SearchInterval::every_cycle || !last_fetched) return true;
  // A clock set back makes the last fetch lie ahead: fetched again rather than waited for.
  if (*last_fetched > now) return true;
  const std::chrono::milliseconds since = std::chrono::seconds(now - *last_fetched);
  // With 15m and a pause of 60 s the threshold is 900 - 30 = 870 s: last fetched at 1000, a search
  // is not due at 1869 but is at 1870.
  return since >= named(interval).length - cycle_pause / 2;
}

bool SearchSchedule::set_interval(const std::string& account, const std::string& search,
                                  SearchInterval interval) {
  std::lock_guard lock(mutex_);
  // A search seen for the first time gets an entry at every_cycle, so setting that very interval
  // returns false. The last fetch time is kept: going from 60m to 5m twenty minutes after a fetch
  // makes the search due at once.
  Entry& entry = accounts_[account][search];
  return std::exchange(entry.interval, interval) != interval;
}

// Takes no lock itself: the caller must hold mutex_ and keep it for as long as it uses the
// pointer.
const SearchSchedule::Entry* SearchSchedule::find(const std::string& account,
                                                  const std::string& search) const {
  const auto searches = accounts_.find(account);
  if (searches == accounts_.end()) return nullptr;
  const auto entry = searches->second.find(search);
  return entry == searches->second.end() ? nullptr : &entry->second;
}

SearchInterval SearchSchedule::interval(const std::string& account,
                                        const std::string& search) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(account, search);
  return entry == nullptr ? SearchInterval::every_cycle : entry->interval;
}

std::unordered_map<std::string, SearchInterval> SearchSchedule::intervals(
    const std::string& account) const {
  std::unordered_map<std::string, SearchInterval> set;
  std::lock_guard lock(mutex_);
  const auto searches = accounts_.find(account);
  if (searches == accounts_.end()) return set;
  for (const auto& [search, entry] : searches->second) {
    // Entries at every_cycle exist too, as fetched() creates them for searches that were never
    // set.
    if (entry.interval != SearchInterval::every_cycle) set.emplace(search, entry.interval);
  }
  return set;
}

bool SearchSchedule::due(const std::string& account, const std::string& search, std::int64_t now,
                         std::chrono::milliseconds cycle_pause) const {
  std::lock_guard lock(mutex_);
  const Entry* entry = find(account, search);
  if (entry == nullptr) return true;
  return listing_due(entry->interval, entry->last_fetched, now, cycle_pause);
}

void SearchSchedule::fetched(const std::string& account, const std::string& search,
                             std::int64_t now) {
  std::lock_guard lock(mutex_);
  accounts_[account][search].last_fetched = now;
}

Marketplace scheduled_marketplace(Marketplace market, SearchSchedule& schedule, std::string account,
                                  UnixClock now, std::chrono::milliseconds cycle_pause) {
  auto listing = [inner = std::move(market.listing), &schedule, account = std::move(account),
                  now = std::move(now), cycle_pause](const std::string& url) {
    // Taken once, before the fetch, so that a slow page does not push the next due time back. The
    // schedule's lock is not held while the page is fetched.
    const std::int64_t moment = now();
    if (!schedule.due(account, url, moment, cycle_pause)) return ListingFetch::not_fetched();
    ListingFetch fetch = inner(url);
    // A page the marketplace below did not ask for (it was told to wait) is due again.
    if (fetch.fetched) schedule.fetched(account, url, moment);
    return fetch;
  };
  return {std::move(listing), std::move(market.update_auction)};
}

}  // namespace bidwatch
