// The check interval of a saved search: when its listing is due, the interval's names, and
// which cycles a scheduled marketplace asks for the listing in.
#include "cycle/search_schedule.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_now = 1'700'000'000;
const std::string k_search = "http://m/list?q=lampe";

TEST(ListingDueTest, IntervalLessHalfAPauseHasPassedSinceTheLastFetch) {
  struct Case {
    SearchInterval interval;
    std::optional<std::int64_t> seconds_ago;  // the last fetch; none: not since the start
    std::chrono::milliseconds pause;
    bool due;
  };
  const Case cases[] = {
      {SearchInterval::every_cycle, std::nullopt, 30s, true},
      {SearchInterval::every_cycle, 0, 30s, true},
      {SearchInterval::paused, std::nullopt, 30s, false},
      {SearchInterval::paused, 100'000, 30s, false},
      {SearchInterval::minutes_5, std::nullopt, 30s, true},
      {SearchInterval::minutes_5, 270, 30s, false},  // the 9th cycle after the fetch
      {SearchInterval::minutes_5, 284, 30s, false},
      {SearchInterval::minutes_5, 285, 30s, true},  // a 10th cycle 15 s early still counts
      {SearchInterval::minutes_5, 300, 30s, true},
      {SearchInterval::minutes_5, 298, 2s, false},
      {SearchInterval::minutes_5, 299, 2s, true},
      {SearchInterval::minutes_5, -60, 30s, true},  // a clock set back: fetched again
      {SearchInterval::minutes_15, 884, 30s, false},
      {SearchInterval::minutes_15, 885, 30s, true},
      {SearchInterval::minutes_60, 3584, 30s, false},
      {SearchInterval::minutes_60, 3585, 30s, true},
  };
  for (const Case& c : cases) {
    std::optional<std::int64_t> last;
    if (c.seconds_ago) last = k_now - *c.seconds_ago;
    EXPECT_EQ(listing_due(c.interval, last, k_now, c.pause), c.due)
        << interval_name(c.interval) << ", fetched " << c.seconds_ago.value_or(-1)
        << " s ago, pause " << c.pause.count() << " ms";
  }
}

TEST(SearchIntervalNameTest, FiveNamesAndNothingElse) {
  const SearchInterval all[] = {SearchInterval::every_cycle, SearchInterval::minutes_5,
                                SearchInterval::minutes_15, SearchInterval::minutes_60,
                                SearchInterval::paused};
  const char* const names[] = {"every_cycle", "5m", "15m", "60m", "paused"};
  for (std::size_t i = 0; i < std::size(all); ++i) {
    EXPECT_EQ(interval_name(all[i]), names[i]);
    EXPECT_EQ(interval_named(names[i]), all[i]) << names[i];
  }
  for (const char* other : {"", "5", "10m", "Paused", "every cycle", "60m "}) {
    EXPECT_EQ(interval_named(other), std::nullopt) << '"' << other << '"';
  }
}

// The cycles, 30 s apart from the start, in which a search of `interval` has its listing
// asked for; `answered` says whether the marketplace below fetched it in a cycle.
std::vector<int> listed_cycles(SearchInterval interval, int cycles,
                               const std::function<bool(int cycle)>& answered = {}) {
  SearchSchedule schedule;
  schedule.set_interval("alice", k_search, interval);
  std::int64_t now = k_now;
  int cycle = 0;
  std::vector<int> asked;
  Marketplace below{[&](const std::string&) {
                      asked.push_back(cycle);
                      if (answered && !answered(cycle)) return ListingFetch::not_fetched();
                      return ListingFetch(AuctionMap{});
                    },
                    [](Auction&) { return PageAnswer{}; }};
  const Marketplace market = scheduled_marketplace(
      below, schedule, "alice", [&] { return now; }, 30s);
  for (; cycle < cycles; ++cycle, now += 30) {
    const std::size_t before = asked.size();
    const bool fetched = market.listing(k_search).fetched;
    EXPECT_EQ(fetched, asked.size() > before && (!answered || answered(cycle))) << cycle;
  }
  return asked;
}

TEST(ScheduledMarketplaceTest, ListingIsAskedForInTheCyclesItsIntervalMakesDue) {
  EXPECT_EQ(listed_cycles(SearchInterval::every_cycle, 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(listed_cycles(SearchInterval::minutes_5, 31), (std::vector<int>{0, 10, 20, 30}));
  EXPECT_EQ(listed_cycles(SearchInterval::minutes_15, 61), (std::vector<int>{0, 30, 60}));
  EXPECT_EQ(listed_cycles(SearchInterval::minutes_60, 121), (std::vector<int>{0, 120}));
  EXPECT_EQ(listed_cycles(SearchInterval::paused, 200), std::vector<int>{});
}

// A listing that the marketplace below did not fetch (it was told to wait) counts as no
// fetch: the search is due again in the next cycle.
TEST(ScheduledMarketplaceTest, ListingNotFetchedBelowIsDueAgain) {
  EXPECT_EQ(listed_cycles(SearchInterval::minutes_5, 13, [](int cycle) { return cycle != 0; }),
            (std::vector<int>{0, 1, 11}));
}

TEST(SearchScheduleTest, IntervalsAndFetchesAreKeptPerAccountAndSearch) {
  SearchSchedule schedule;
  EXPECT_TRUE(schedule.set_interval("alice", k_search, SearchInterval::paused));
  EXPECT_FALSE(schedule.set_interval("alice", k_search, SearchInterval::paused));
  EXPECT_TRUE(schedule.set_interval("alice", "http://m/other", SearchInterval::minutes_15));
  EXPECT_EQ(schedule.interval("alice", k_search), SearchInterval::paused);
  EXPECT_EQ(schedule.interval("bob", k_search), SearchInterval::every_cycle);
  EXPECT_FALSE(schedule.due("alice", k_search, k_now, 30s));
  EXPECT_TRUE(schedule.due("bob", k_search, k_now, 30s));

  schedule.fetched("alice", "http://m/other", k_now);
  EXPECT_FALSE(schedule.due("alice", "http://m/other", k_now + 60, 30s));
  EXPECT_TRUE(schedule.set_interval("alice", "http://m/other", SearchInterval::every_cycle));
  EXPECT_TRUE(schedule.due("alice", "http://m/other", k_now + 60, 30s));
  const std::unordered_map<std::string, SearchInterval> set = {{k_search, SearchInterval::paused}};
  EXPECT_EQ(schedule.intervals("alice"), set);
  EXPECT_TRUE(schedule.intervals("bob").empty());
}

}  // namespace
}  // namespace bidwatch
