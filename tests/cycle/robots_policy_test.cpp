/*
 * Checks how the marketplace's robots.txt is fetched, kept and obeyed, against a fake market and a
 * clock set by hand. RobotsPolicy::current does the reading and logs its outcome, while allowed
 * answers for a single address. The last test wraps a counting marketplace in the crawl delay and
 * the robots gate, both sharing one policy, and ends a waiting request through MarketStop. The
 * calls that read the file run inside capture_output, which keeps their log lines out of the
 * test's output or hands them over for comparison.
 */
#include "cycle/robots_policy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/captured_output.hpp"
#include "support/fake_market.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_start = 1'700'000'000;
const std::string k_private_only = "User-agent: *\nDisallow: /private\n";

test::FakeResponse robots_txt(std::string body, int status = 200,
                              std::string content_type = "text/plain") {
  test::FakeResponse response;
  response.status = status;
  response.content_type = std::move(content_type);
  response.body = std::move(body);
  return response;
}

// Sets the base address alone; it decides where robots.txt is read and which addresses its rules
// cover.
MarketSettings market_at(const std::string& base) {
  MarketSettings settings;
  settings.market_base = base;
  return settings;
}

// A robots.txt that is missing or cannot be read restricts nothing; one that is read does,
// on the marketplace's addresses only.
TEST(RobotsPolicyTest, WhatEachAnswerRestricts) {
  struct Case {
    const char* label;
    test::FakeResponse answer;
    bool private_allowed;
  };
  // Each answer carries the same rule against /private, even the failing ones, so a wrong "false"
  // would show that the body was used despite its status, type or size. The last body exceeds the
  // limit by the length of the rules in front of the filling.
  const Case cases[] = {
      {"read", robots_txt(k_private_only), false},
      {"read without a Content-Type", robots_txt(k_private_only, 200, ""), false},
      {"missing", robots_txt(k_private_only, 404), true},
      {"gone", robots_txt(k_private_only, 410), true},
      {"server error", robots_txt(k_private_only, 503), true},
      {"not text", robots_txt(k_private_only, 200, "application/octet-stream"), true},
      {"too big", robots_txt(k_private_only + std::string(k_robots_txt_limit, '#')), true},
  };
  for (const Case& c : cases) {
    test::FakeMarket market;
    market.serve("/robots.txt", c.answer);
    RobotsPolicy policy(market_at(market.base()), [] { return k_start; });
    // Nothing has been read yet, and an address is allowed until there are rules to forbid it.
    EXPECT_TRUE(policy.allowed(market.url("/private/1"))) << c.label << ": before the reading";
    (void)test::capture_output([&] { (void)policy.current(); });
    EXPECT_EQ(policy.allowed(market.url("/private/1")), c.private_allowed) << c.label;
    EXPECT_TRUE(policy.allowed(market.url("/public"))) << c.label;
    EXPECT_TRUE(policy.allowed("http://elsewhere.example/private/1")) << c.label;
    // Four questions and one call of current led to a single request.
    EXPECT_EQ(market.hits("/robots.txt"), 1u) << c.label;
  }
}

TEST(RobotsPolicyTest, NoResponseRestrictsNothing) {
  // A port where nothing listens, so the request fails without any HTTP status. The log line must
  // still name the address and say that nothing is disallowed.
  const std::string base = test::closed_port_url("");
  RobotsPolicy policy(market_at(base), [] { return k_start; });
  const auto out = test::capture_output([&] { (void)policy.current(); });
  EXPECT_TRUE(policy.allowed(base + "/private/1"));
  EXPECT_NE(out.out.find(base + "/robots.txt: "), std::string::npos) << out.out;
  EXPECT_NE(out.out.find("; nothing is disallowed\n"), std::string::npos) << out.out;
}

// The reading holds for a day; then the next question reads robots.txt again.
TEST(RobotsPolicyTest, ReadAgainOnceADayOld) {
  test::FakeMarket market;
  market.serve("/robots.txt", robots_txt(k_private_only));
  std::atomic<std::int64_t> now{k_start};
  RobotsPolicy policy(market_at(market.base()), [&now] { return now.load(); });
  const auto first = test::capture_output([&] { (void)policy.current(); });
  EXPECT_NE(first.out.find(market.url("/robots.txt") + ": 1 rule for bidwatch, no Crawl-delay"),
            std::string::npos)
      << first.out;
  // The file changes on the server while the first reading is still valid, so the old and the new
  // rules can be told apart below.
  market.serve("/robots.txt", robots_txt("User-agent: *\nDisallow: /\nCrawl-delay: 600\n"));
  // One second short of the lifetime: the old reading still holds, /public stays allowed and there
  // is no second request.
  now = k_start + k_robots_txt_lifetime - 1;
  // Starts at -1 so that the 0 ms expected below has to come from the policy.
  std::chrono::milliseconds delay{-1};
  (void)test::capture_output([&] { delay = policy.current()->crawl_delay; });
  EXPECT_EQ(delay, 0ms);
  EXPECT_TRUE(policy.allowed(market.url("/public")));
  EXPECT_EQ(market.hits("/robots.txt"), 1u);

  now = k_start + k_robots_txt_lifetime;
  const auto second = test::capture_output([&] { delay = policy.current()->crawl_delay; });
  EXPECT_EQ(market.hits("/robots.txt"), 2u);
  EXPECT_FALSE(policy.allowed(market.url("/public")));
  // The file asks for 600 s and the delay is cut to the longest one obeyed, 60 s, which the log
  // line states as well.
  EXPECT_EQ(delay, k_longest_crawl_delay);
  EXPECT_NE(second.out.find("Crawl-delay 600 s, obeyed as 60 s"), std::string::npos) << second.out;
}

// A page robots.txt disallows is not asked of the marketplace; a request waiting for its
// turn ends at the stop.
TEST(RobotsPolicyTest, MarketplaceLeavesOutDisallowedPagesAndStopsWaiting) {
  test::FakeMarket market;
  market.serve("/robots.txt",
               robots_txt("User-agent: bidwatch\nDisallow: /private\nCrawl-delay: 60\n"));
  auto policy = std::make_shared<RobotsPolicy>(market_at(market.base()), [] { return k_start; });
  auto stop = std::make_shared<MarketStop>();
  // Counts the calls that get through to the inner marketplace. Atomic, because the second listing
  // runs on another thread.
  std::atomic<int> listings{0};
  std::atomic<int> auctions{0};
  Marketplace inner{[&](const std::string&) {
                      ++listings;
                      return ListingFetch(AuctionMap{});
                    },
                    [&](Auction&) {
                      ++auctions;
                      return PageAnswer{};
                    }};
  // The gate for disallowed pages is the outer layer, so such a page is turned away before it can
  // take a turn. The other way round, a refused page would cost the next allowed one a wait of 60
  // s.
  const Marketplace obeying =
      robots_gated_marketplace(crawl_delay_marketplace(inner, policy, stop), policy);

  Auction hidden;
  hidden.url = market.url("/private/item/1");
  ListingFetch left_out;
  (void)test::capture_output([&] {
    left_out = obeying.listing(market.url("/private/liste"));
    (void)obeying.update_auction(hidden);
  });
  // A disallowed listing comes back as "not fetched" instead of throwing, so a refresh can tell it
  // from a listing that is empty.
  EXPECT_FALSE(left_out.fetched);
  EXPECT_EQ(listings, 0);
  EXPECT_EQ(auctions, 0);

  EXPECT_TRUE(obeying.listing(market.url("/liste")).fetched);  // the first turn is at once
  EXPECT_EQ(listings, 1);
  // The first listing took its turn, so this one has to wait about 60 s. It runs on its own thread
  // so the test can stop it meanwhile.
  auto second = std::async(std::launch::async, [&] {
    try {
      (void)obeying.listing(market.url("/liste?page=2"));
      return false;
    } catch (const RefreshStopped&) {
      return true;
    }
  });
  EXPECT_EQ(second.wait_for(200ms), std::future_status::timeout) << "no wait for the turn";
  stop->stop();
  // The 20 s are well below the 60 s of the turn, so the request ending in time is due to the stop
  // and not to its turn coming up.
  ASSERT_EQ(second.wait_for(20s), std::future_status::ready) << "the stop ended no wait";
  EXPECT_TRUE(second.get());
  // The stopped request left the wait by an exception and did not reach the inner marketplace.
  EXPECT_EQ(listings, 1);
}

}  // namespace
}  // namespace bidwatch
