// The rules of the paced marketplace on a clock and a marketplace of the test's: how a
// Retry-After is read, a burst of "wait" answers counted once, and the request budget's order
// of urgency and its ceiling over any minute.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cycle/host_pauses.hpp"
#include "cycle/paced_marketplace.hpp"
#include "cycle/request_budget.hpp"

namespace bidwatch {
namespace {

constexpr std::int64_t k_now = 1'900'000'000;  // Sun, 17 Mar 2030 17:46:40 GMT

// The dates are measured against k_now, 17:46:40: 17:48:40 gives 120 s, and a date already passed
// gives 0, not "no value". Digits too many for the integer type are held to k_longest_retry_after.
// A value that cannot be read gives nullopt, so a caller can tell "retry now" from "no usable
// header".
TEST(RetryAfterTest, SecondsOrAnHttpDate) {
  const struct {
    std::string value;
    std::optional<std::int64_t> seconds;
  } cases[] = {
      {"120", 120},
      {" 7\t", 7},
      {"0", 0},
      {"Sun, 17 Mar 2030 17:48:40 GMT", 120},
      {"Sun, 17 Mar 2030 17:00:00 GMT", 0},  // passed
      {"99999999999999999999999", k_longest_retry_after},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Sunday, 17-Mar-30 17:48:40 GMT", std::nullopt},  // the obsolete form
      {"Sun, 17 Foo 2030 17:48:40 GMT", std::nullopt},
      {"Sun, 17 Mar 2030 25:48:40 GMT", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(retry_after_seconds(c.value, k_now), c.seconds) << '"' << c.value << '"';
  }
}

TEST(HostPausesTest, ABurstOfWaitAnswersCountsOnceAndRetryAfterIsCapped) {
  std::atomic<std::int64_t> now{k_now};
  HostPauses pauses([&] { return now.load(); });
  const std::string page = "https://marktplatz.example/list";
  // Both tickets are taken before any answer is heard, like two requests in flight at once. The
  // ticket lets heard tell an answer to an old request from one asked after a wait.
  const auto first = pauses.admit(page);
  const auto second = pauses.admit(page);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->host, "https://marktplatz.example");
  pauses.heard(*first, {.status = 503});
  pauses.heard(*second, {.status = 503});  // asked before the wait began
  // The first 503 starts a wait of 60 s; the second belongs to a request admitted before that
  // wait, so it leaves the end where it was.
  EXPECT_EQ(pauses.wait_for(page)->until, k_now + 60) << "not doubled by the burst";
  EXPECT_FALSE(pauses.admit("https://marktplatz.example/market/item/1")) << "the whole host";
  EXPECT_TRUE(pauses.admit("https://other.example/list")) << "only that host";

  // The wait ends at its until moment, not one second later: at exactly k_now + 60 the host is
  // admitted again.
  now = k_now + 60;
  const auto third = pauses.admit(page);
  ASSERT_TRUE(third);
  // The header asks for a whole day, 86400 s, and the wait is cut to k_longest_retry_after counted
  // from the new now.
  pauses.heard(*third, {.status = 429, .retry_after = "86400"});
  EXPECT_EQ(pauses.wait_for(page)->until, k_now + 60 + k_longest_retry_after);
  EXPECT_EQ(pauses.waits().size(), 1u);
  now = k_now + 60 + k_longest_retry_after;
  EXPECT_TRUE(pauses.waits().empty());
}

// A moment t counts while the clock is less than 60 s past it. At k_now + 60 the two requests of
// k_now drop out and one is left; that one, made at k_now + 59, still counts at k_now + 118 and is
// gone at k_now + 119.
TEST(MinuteWindowTest, CountsTheLastSixtySeconds) {
  MinuteWindow window;
  window.add(k_now);
  window.add(k_now);
  window.add(k_now + 59);
  EXPECT_EQ(window.count(k_now + 59), 3u);
  EXPECT_EQ(window.count(k_now + 60), 1u);
  EXPECT_EQ(window.count(k_now + 118), 1u);
  EXPECT_EQ(window.count(k_now + 119), 0u);
}

// A marketplace in memory that records which pages were asked for.
struct RecordingMarket {
  std::mutex mutex;
  std::vector<std::string> asked;

  // The pages change nothing in the auction, so its end moment stays as the test set it from cycle
  // to cycle. The lambdas hold this, so the recorder must outlive the marketplace.
  Marketplace market() {
    return {[this](const std::string& url) {
              record(url);
              return ListingFetch{};
            },
            [this](Auction& auction) {
              record(auction.url);
              return PageAnswer{.status = 200};
            }};
  }
  void record(const std::string& url) {
    std::lock_guard lock(mutex);
    asked.push_back(url);
  }
  // Empties the record as it reads it, so each call returns the requests made since the one
  // before.
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(asked, {});
  }
};

Auction ending_at(const std::string& url, std::int64_t end, bool final_price = false) {
  Auction auction;
  auction.url = url;
  auction.timestamp = end;
  auction.is_price_final = final_price;
  return auction;
}

// The account is copied into the map, so a refresh that later changes the caller's account does
// not alter what the pacer was shown.
StoreMap accounts_of(const Account& account) {
  StoreMap accounts;
  accounts["alice"].account = std::make_shared<const Account>(account);
  return accounts;
}

// Eight pages compete, the listing and seven auctions, for 4 requests. The listing, the two
// auctions close to their end and the one that ended without a final price win; the hour, the
// days, the unknown end and the final one wait.
TEST(RequestBudgetTest, ServesTheMostUrgentPagesFirstAndLeavesTheRestForLaterCycles) {
  Account alice;
  Query& query = alice.queries["L"];
  for (const Auction& auction : {
           ending_at("days", k_now + std::int64_t{3} * 86400),
           ending_at("unknown", 0),
           ending_at("hour", k_now + 3600),
           ending_at("two_minutes", k_now + 120),
           ending_at("ended", k_now - 10),
           ending_at("ended_final", k_now - 3600, true),
           ending_at("four_minutes", k_now + 240),
       }) {
    query.auctions[auction.url] = auction;
  }
  std::atomic<std::int64_t> now{k_now};
  RecordingMarket recording;
  // 8 a minute: a first cycle may spend half a minute's, 4.
  auto pacer = std::make_shared<MarketPacer>(PacingSettings{.requests_per_minute = 8},
                                             [&] { return now.load(); });
  const Marketplace market = paced_marketplace(recording.market(), pacer);

  // The plan comes before the refresh, since it decides from the account's auctions which pages
  // this cycle may ask for.
  pacer->plan_cycle(accounts_of(alice));
  (void)refresh_account(alice, market);
  const std::vector<std::string> first = recording.take();
  // Compared as multisets: the budget settles which pages are fetched, and the order within a
  // cycle is not part of the rule tested here.
  EXPECT_EQ(std::multiset<std::string>(first.begin(), first.end()),
            (std::multiset<std::string>{"L", "two_minutes", "four_minutes", "ended"}));
  // Eight pages wanted less four granted.
  EXPECT_EQ(pacer->report().budget.deferred, 4u);

  // 30 s later: 4 more, within the 8 of the minute; the ending ones come first again.
  now = k_now + 30;
  pacer->plan_cycle(accounts_of(alice));
  (void)refresh_account(alice, market);
  const std::vector<std::string> second = recording.take();
  EXPECT_EQ(std::multiset<std::string>(second.begin(), second.end()),
            (std::multiset<std::string>{"L", "two_minutes", "four_minutes", "ended"}));

  // 10 s later the minute's 8 are spent: nothing, whatever the plan.
  now = k_now + 40;
  pacer->plan_cycle(accounts_of(alice));
  (void)refresh_account(alice, market);
  // The last minute holds the 4 requests of k_now and the 4 of k_now + 30, which is the full 8, so
  // even the most urgent page has to wait.
  EXPECT_TRUE(recording.take().empty());
  EXPECT_EQ(pacer->report().budget.used_last_minute, 8u);
}

TEST(RequestBudgetTest, ListingPagesTheBudgetCannotAllAffordTakeTurns) {
  Account alice;
  // Indexing creates an empty search, so the listings are the only pages that compete.
  for (const char* search : {"L1", "L2", "L3"}) alice.queries[search];
  std::atomic<std::int64_t> now{k_now};
  RecordingMarket recording;
  // 2 a minute: one request a cycle.
  auto pacer = std::make_shared<MarketPacer>(PacingSettings{.requests_per_minute = 2},
                                             [&] { return now.load(); });
  const Marketplace market = paced_marketplace(recording.market(), pacer);
  std::vector<std::string> fetched;
  for (int cycle = 0; cycle < 6; ++cycle) {
    // At 30 s steps the request made two cycles ago is exactly 60 s old and no longer counts, so
    // one of the two a minute is free in each cycle.
    now = k_now + std::int64_t{30} * cycle;
    pacer->plan_cycle(accounts_of(alice));
    (void)refresh_account(alice, market);
    const std::vector<std::string> asked = recording.take();
    ASSERT_EQ(asked.size(), 1u) << cycle;
    fetched.push_back(asked[0]);
  }
  // Each in turn, the same turn again.
  EXPECT_EQ(std::set<std::string>(fetched.begin(), fetched.begin() + 3),
            (std::set<std::string>{"L1", "L2", "L3"}));
  EXPECT_EQ(std::vector<std::string>(fetched.begin() + 3, fetched.end()),
            std::vector<std::string>(fetched.begin(), fetched.begin() + 3));
}

TEST(RequestBudgetTest, AListingNotDueKeepsNoShareOfTheBudget) {
  Account alice;
  alice.queries["L"].auctions["hour"] = ending_at("hour", k_now + 3600);
  for (const bool listing_due : {true, false}) {
    SCOPED_TRACE(listing_due);
    RecordingMarket recording;
    // 2 a minute: one request a cycle, the listing's if it is due.
    auto pacer = std::make_shared<MarketPacer>(PacingSettings{.requests_per_minute = 2},
                                               [] { return k_now; });
    const Marketplace market = paced_marketplace(recording.market(), pacer);
    // The second argument tells the plan whether the listing of a search is due. Without it a
    // listing that will not be asked for would still hold the single request of the cycle.
    pacer->plan_cycle(accounts_of(alice), [&](const std::string& account, const std::string&) {
      EXPECT_EQ(account, "alice");
      return listing_due;
    });
    if (listing_due) (void)market.listing("L");
    // A copy, because update_auction may change it and the second pass of the loop needs the
    // account as it was.
    Auction auction = alice.queries["L"].auctions["hour"];
    (void)market.update_auction(auction);
    // With the listing due, the auction's request is refused and L stands alone; with it not due,
    // the same request goes to the auction.
    EXPECT_EQ(recording.take(), std::vector<std::string>{listing_due ? "L" : "hour"});
  }
}

TEST(RequestBudgetTest, AnAuctionNotFetchedKeepsThePictureOfItsPage) {
  std::atomic<std::int64_t> now{k_now};
  Marketplace inner{[](const std::string&) { return ListingFetch{}; },
                    [](Auction& auction) {
                      auction.thumb = "page.jpg";
                      return PageAnswer{.status = 200};
                    }};
  // 4 a minute: the first cycle may spend 2, the listing's and the auction's.
  auto pacer = std::make_shared<MarketPacer>(PacingSettings{.requests_per_minute = 4},
                                             [&] { return now.load(); });
  const Marketplace market = paced_marketplace(inner, pacer);
  Auction auction = ending_at("a", k_now + 86400);
  auction.thumb = "listing.jpg";
  Account alice;
  alice.queries["L"].auctions["a"] = auction;
  // The plan grants one fetch of the auction, so the first update below reaches the page and the
  // second, in the same cycle, does not.
  pacer->plan_cycle(accounts_of(alice));
  Auction fetched = auction;
  (void)market.update_auction(fetched);
  EXPECT_EQ(fetched.thumb, "page.jpg");
  Auction listed_again = auction;  // the listing's row, with its own picture
  (void)market.update_auction(listed_again);
  // The auction came in with listing.jpg and inner was not asked again, so the picture can only be
  // the one kept from the first update.
  EXPECT_EQ(listed_again.thumb, "page.jpg") << "not fetched: the page's picture stays";
}

}  // namespace
}  // namespace bidwatch
