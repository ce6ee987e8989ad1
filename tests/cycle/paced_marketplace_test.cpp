// The paced marketplace: which pages the fake marketplace is asked for over a few cycles
// under each pacing setting, the picture of an auction left unfetched, and the cap on
// requests in flight.
#include "cycle/paced_marketplace.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cycle/account_refresh.hpp"
#include "support/fake_market.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::FakeMarket;
using test::FakeResponse;

constexpr std::int64_t k_minute = 60;
constexpr std::int64_t k_hour = 60 * k_minute;
constexpr std::int64_t k_day = 24 * k_hour;

// A known auction of the search, not on its listing: its end moment counted from the start
// of the test (none: unknown) and whether it is marked final.
struct KnownAuction {
  // Doubles as the last part of the page's path and as the key of the expected counts, so a new
  // entry is checked only once the cases below name a count for it.
  const char* id;
  // Seconds, negative for an auction already over. An offset rather than a moment, because the
  // start is read from the clock when the fixture is built.
  std::optional<std::int64_t> ends_in;
  bool is_price_final = false;
};

// The offsets run from two hours past to three days ahead, so the by-time cases meet auctions at
// different distances from their end. Two entries are over and one of them is marked final, which
// separates a count of 0 from a count of 1 under EndedFetch::once.
const KnownAuction k_known[] = {
    {"final", -2 * k_hour, true}, {"just_ended", -10 * k_minute}, {"soon", 10 * k_minute},
    {"forty", 40 * k_minute},     {"hours", 5 * k_hour},          {"days", 3 * k_day},
    {"unknown", std::nullopt},
};

// One listed auction, ending in a little over two days.
constexpr const char* k_listing_page =
    "<html><body><table><tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/listed\">"
    "Schreibtisch Eiche</a></td><td align=\"center\"><img src=\"pics/cache/listed.jpg\"></td>"
    "<td align=\"center\" nowrap>2 Tage 04:12</td><td>12,50 EUR</td></tr></table></body></html>";

// Price and picture both differ from the listing's 12,50 EUR and listed.jpg, so a test can tell
// which of the two pages a value came from.
constexpr const char* k_auction_page =
    "<html><body><b>13,00 EUR</b><img id=\"item_top_img\" src=\"pics/big.jpg\"></body></html>";

class PacedMarketplaceTest : public testing::Test {
 protected:
  // Every auction gets the same page, so the cases can differ only in how often a path is asked
  // for, not in what it answers.
  PacedMarketplaceTest() {
    market_.serve("/list", FakeResponse::html(k_listing_page));
    market_.serve("/market/item/listed", FakeResponse::html(k_auction_page));
    for (const KnownAuction& known : k_known) {
      market_.serve(std::string("/market/item/") + known.id, FakeResponse::html(k_auction_page));
    }
  }

  // The state a search is in after earlier cycles. The auctions are absent from the listing page,
  // so a refresh knows of them only through this query. An unknown end leaves the timestamp at the
  // default of Auction.
  [[nodiscard]] Query known_query() const {
    Query query;
    for (const KnownAuction& known : k_known) {
      Auction auction;
      auction.url = market_.url(std::string("/market/item/") + known.id);
      auction.desc = known.id;
      // Uses the same start_ that the test's clock begins at, so "soon" is 600 s from its end in
      // the first cycle whatever the real time is.
      if (known.ends_in) auction.timestamp = start_ + *known.ends_in;
      auction.is_price_final = known.is_price_final;
      query.auctions.emplace(auction.url, auction);
    }
    return query;
  }

  // The requests so far by auction id, "list" for the listing.
  [[nodiscard]] std::map<std::string, std::size_t> hits() const {
    // The counters run on for the life of the fixture's market, so a caller that wants the
    // requests of one case takes the difference of two of these maps.
    std::map<std::string, std::size_t> counts{{"list", market_.hits("/list")},
                                              {"listed", market_.hits("/market/item/listed")}};
    for (const KnownAuction& known : k_known) {
      counts[known.id] = market_.hits(std::string("/market/item/") + known.id);
    }
    return counts;
  }

  FakeMarket market_;
  // Reads market_.base(), so it has to stay declared after market_: members are initialised in the
  // order of their declaration.
  const MarketSettings settings_{.market_base = market_.base(),
                                 .calendar_base = "http://cal.test",
                                 .allow_private_addresses = true};
  const std::int64_t start_ = system_unix_seconds();
};

TEST_F(PacedMarketplaceTest, EachSettingChangesWhichPagesACycleFetches) {
  struct Case {
    const char* label;
    PacingSettings pacing;
    std::map<std::string, std::size_t> hits;  // by auction id; "list" for the listing
  };
  // The three settings are each tried alone and then together, so the last case shows that one
  // rule does not undo the other: "final" stays at 0 while "listed" stays at 2.
  const PacingSettings once{.ended = EndedFetch::once};
  const PacingSettings by_time{.schedule = FetchSchedule::by_time_left};
  const PacingSettings both{.ended = EndedFetch::once, .schedule = FetchSchedule::by_time_left};
  // 13 cycles, 5 minutes apart: an hour.
  const std::map<std::string, std::size_t> every_page_every_cycle = {
      {"list", 13},  {"listed", 13}, {"final", 13}, {"just_ended", 13}, {"soon", 13},
      {"forty", 13}, {"hours", 13},  {"days", 13},  {"unknown", 13}};
  // The cycles run at minutes 0, 5 and so on to 60, both ends of the hour included. A page wanted
  // hourly therefore counts 2, one wanted every 10 minutes counts 7, and 12 means a single cycle
  // left the page out.
  const Case cases[] = {
      {"defaults", {}, every_page_every_cycle},
      {"max_in_flight alone fetches the same", {.max_in_flight = 1}, every_page_every_cycle},
      {"ended once",
       once,
       {{"list", 13},
        {"listed", 13},
        {"final", 0},
        {"just_ended", 1},
        {"soon", 13},
        {"forty", 13},
        {"hours", 13},
        {"days", 13},
        {"unknown", 13}}},
      {"by time left",
       by_time,
       {{"list", 13},
        {"listed", 2},
        {"final", 13},
        {"just_ended", 13},
        {"soon", 13},
        {"forty", 12},
        {"hours", 7},
        {"days", 2},
        {"unknown", 13}}},
      {"ended once and by time left",
       both,
       {{"list", 13},
        {"listed", 2},
        {"final", 0},
        {"just_ended", 1},
        {"soon", 13},
        {"forty", 12},
        {"hours", 7},
        {"days", 2},
        {"unknown", 13}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::map<std::string, std::size_t> before = hits();
    std::int64_t now = start_;
    // Built anew for each case, so whatever it remembers of earlier fetches does not leak into the
    // next one. The clock lambda holds a reference to now, which the loop below moves on.
    const Marketplace market =
        paced_marketplace(live_marketplace(settings_), c.pacing, [&now] { return now; });
    Query query = known_query();
    for (int cycle = 0; cycle < 13; ++cycle, now += 5 * k_minute) {
      // The result is fed into the next cycle, so final marks and pictures carry over as they
      // would between real cycles.
      query = refresh_query(market_.url("/list"), query, market);
    }
    const std::map<std::string, std::size_t> after = hits();
    for (const auto& [id, expected] : c.hits)
      EXPECT_EQ(after.at(id) - before.at(id), expected) << id;
  }
}

// The first cycle starts from an empty query and fetches the page of the new auction. Five minutes
// later the auction still has over two days to run, so its page is not due and the listing is the
// only source of new data.
TEST_F(PacedMarketplaceTest, AuctionLeftUnfetchedKeepsThePictureOfItsPage) {
  std::int64_t now = start_;
  const Marketplace market =
      paced_marketplace(live_marketplace(settings_), {.schedule = FetchSchedule::by_time_left},
                        [&now] { return now; });
  const std::string listed = market_.url("/market/item/listed");
  Query query = refresh_query(market_.url("/list"), Query{}, market);
  now += 5 * k_minute;
  query = refresh_query(market_.url("/list"), query, market);
  // One hit after two cycles proves that the second left the page out; without this the check of
  // the picture would pass for the wrong reason.
  EXPECT_EQ(market_.hits("/market/item/listed"), 1u);
  // The listing row brings its own picture, pics/cache/listed.jpg, in both cycles. The page's
  // picture has to be put back after the second listing or the thumbnail would change with the
  // pacing.
  EXPECT_EQ(query.auctions.at(listed).thumb, settings_.link_prefix() + "pics/big.jpg");
  EXPECT_EQ(query.auctions.at(listed).price, 12.5f) << "the price is the listing's";
}

// A marketplace whose every request waits until the gate opens (10 s at most), counting
// the requests in flight.
class GatedMarket {
 public:
  // The listing names three auctions, so one refresh makes 1 + 3 requests. The lambdas hold this,
  // so the gate must outlive the marketplace and the threads that use it.
  Marketplace market() {
    return {[this](const std::string&) {
              enter();
              return AuctionMap{{"a", {}}, {"b", {}}, {"c", {}}};
            },
            [this](Auction&) {
              enter();
              return PageAnswer{};
            }};
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits for at least count requests to be inside, and returns false if 10 s pass first. The
  // wake-ups come from enter, which notifies on each arrival.
  bool wait_for_in_flight(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return in_flight_ >= count; });
  }
  std::size_t in_flight() {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }
  std::size_t most_in_flight() {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
  }
  std::size_t requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // The wait releases the mutex, so further requests can arrive and be counted while earlier ones
  // are held. Once open_ is set it stays set, and later requests pass straight through.
  void enter() {
    std::unique_lock lock(mutex_);
    ++requests_;
    // The arriving request is counted before the maximum is taken, so the peak includes it.
    most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
    changed_.notify_all();
    // The result is ignored: after 10 s a request goes on with the gate still shut, so a failed
    // test ends instead of hanging.
    changed_.wait_for(lock, 10s, [&] { return open_; });
    --in_flight_;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  std::size_t in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
  std::size_t requests_ = 0;
};

TEST(RequestSlotsTest, AtMostMaxInFlightRequestsAcrossRefreshes) {
  GatedMarket gate;
  const Marketplace market = paced_marketplace(gate.market(), {.max_in_flight = 2});
  std::vector<std::thread> refreshes;
  for (int i = 0; i < 4; ++i) {
    refreshes.emplace_back([&] { (void)refresh_query("L", Query{}, market); });
  }
  // Reaching the cap first makes the check after the pause meaningful; otherwise a count below two
  // could just mean slow threads.
  ASSERT_TRUE(gate.wait_for_in_flight(2));
  std::this_thread::sleep_for(100ms);  // time for a third request to get in, were it let
  EXPECT_EQ(gate.in_flight(), 2u);
  gate.open();
  for (std::thread& refresh : refreshes) refresh.join();
  // The peak covers the time after the gate opened too, when the remaining 14 of the 16 requests
  // compete for the two slots.
  EXPECT_EQ(gate.most_in_flight(), 2u);
  EXPECT_EQ(gate.requests(), 4u * (1 + 3)) << "each refresh: its listing and three pages";
}

TEST(RequestSlotsTest, TheSmallerOfSettingAndShareBoundsTheRequests) {
  struct Case {
    std::size_t setting;  // 0: no limit
    std::size_t share;    // 0: no bound
    std::size_t bound;    // 0: none
  };
  // Zero means "no limit" on either side, so it must not win as the smaller number: 0 and 11 give
  // 11, while 20 and 11 also give 11 and 4 and 11 give 4.
  const Case cases[] = {{0, 0, 0}, {4, 0, 4}, {0, 11, 11}, {4, 11, 4}, {20, 11, 11}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.setting << " " << c.share);
    EXPECT_EQ(requests_in_flight_bound({.max_in_flight = c.setting}, c.share), c.bound);
  }
}

// The default settings set no cap, so the third argument of MarketPacer, a share of 1, is what
// holds the twelve requests of three refreshes to one at a time.
TEST(RequestSlotsTest, ShareBoundHoldsRequestsWithoutASetting) {
  GatedMarket gate;
  const Marketplace market = paced_marketplace(
      gate.market(), std::make_shared<MarketPacer>(PacingSettings{}, system_unix_seconds, 1));
  std::vector<std::thread> refreshes;
  for (int i = 0; i < 3; ++i) {
    refreshes.emplace_back([&] { (void)refresh_query("L", Query{}, market); });
  }
  ASSERT_TRUE(gate.wait_for_in_flight(1));
  gate.open();
  for (std::thread& refresh : refreshes) refresh.join();
  EXPECT_EQ(gate.most_in_flight(), 1u);
  EXPECT_EQ(gate.requests(), 3u * (1 + 3));
}

TEST(RequestSlotsTest, FailingFetchGivesItsSlotBack) {
  // Shared with the second refresh's thread, which outlives the test if it never ends.
  auto calls = std::make_shared<std::atomic<int>>(0);
  const Marketplace failing{[](const std::string&) {
                              return AuctionMap{{"a", {}}};
                            },
                            [calls](Auction&) {
                              // Only the first page fetch fails; the second refresh must find both
                              // a free slot and a working page.
                              if (++*calls == 1) throw std::runtime_error("connection reset");
                              return PageAnswer{};
                            }};
  // Owned through a shared pointer because the second thread may be detached, and it then still
  // needs the marketplace after this function has returned.
  auto market =
      std::make_shared<const Marketplace>(paced_marketplace(failing, {.max_in_flight = 1}));
  // The listing succeeds and its one auction page throws, so the exception passes through the
  // paced marketplace while that request holds the sole slot.
  EXPECT_THROW((void)refresh_query("L", Query{}, *market), std::runtime_error);

  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  std::thread second([market, done] {
    (void)refresh_query("L", Query{}, *market);
    done->set_value();
  });
  // Joining at once would hang the whole test program if the slot were lost, so the wait is
  // bounded and the thread is let go on failure.
  if (finished.wait_for(10s) != std::future_status::ready) {
    second.detach();
    FAIL() << "the second refresh waits for the slot the failed fetch held";
  }
  second.join();
  // One failed fetch and one from the second refresh, so the second did reach the auction page.
  EXPECT_EQ(calls->load(), 2);
}

}  // namespace
}  // namespace bidwatch
