#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/cycle_service.hpp"
#include "support/fake_market.hpp"
#include "support/test_service.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

const char* const k_listing =
    "<html><body><table>"
    "<tr><th>Artikel</th></tr>"
    "<tr bgcolor=\"#ffffff\"><td align=\"LEFT\"><a href=\"item/1\">Sessel</a></td>"
    "<td align=\"center\"><img src=\"pics/cache/1.jpg\"></td>"
    "<td align=\"center\" nowrap>2 Tage 04:12</td><td>12,00 EUR</td></tr>"
    "</table></body></html>";
const std::string k_allowed = "/liste?q=sessel";
const std::string k_disallowed = "/liste?q=verboten";
const std::string k_auction = "/market/item/1";
constexpr auto k_crawl_delay = 400ms;
const std::string k_robots_txt =
    "# the shop's rules\n"
    "User-agent: *\n"
    "Disallow: /liste?q=verboten\n"
    "Crawl-delay: 0.4\n";
const std::string k_robots_wait = R"("wait":{"reason":"robots_txt","until":null})";

// The fake marketplace with two searches and the auction of one, noting when each of those
// pages was asked for.
class ObeyedMarket {
 public:
  ObeyedMarket() {
    for (const std::string& target : {k_allowed, k_disallowed}) {
      pages_[target] = test::FakeResponse::html(k_listing);
    }
    pages_[k_auction] = test::FakeResponse::html("<b>13,00 EUR</b>");
    market_.handle([this](const test::FakeRequest& request) -> std::optional<test::FakeResponse> {
      const auto page = pages_.find(request.target);
      if (page == pages_.end()) return std::nullopt;
      std::lock_guard lock(mutex_);
      arrivals_.push_back(Steady::now());
      return page->second;
    });
  }

  test::FakeMarket& market() { return market_; }
  // When the pages were asked for, in order.
  std::vector<Steady::time_point> arrivals() const {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::map<std::string, test::FakeResponse> pages_;  // written before the market serves
  mutable std::mutex mutex_;
  std::vector<Steady::time_point> arrivals_;  // guarded by mutex_
  test::FakeMarket market_;                   // last: its threads use the rest
};

// Starts `service` obeying robots.txt on `market` with both searches saved for "alice", and
// waits until its first cycle's refresh has landed; the next cycle is an hour away.
void run_first_cycle(test::TestService& service, test::FakeMarket& market) {
  test::write_file(service.dir().file("accounts.json"),
                   R"({"alice": {"queries": {")" + market.url(k_allowed) + R"(": {}, ")" +
                       market.url(k_disallowed) + R"(": {}}}})");
  ServiceSeams seams;
  seams.cycle_pause = 1h;
  ASSERT_TRUE(service.start(
      {{"BIDWATCH_MARKET_BASE", market.base()}, {"BIDWATCH_PACING_ROBOTS", "obey"}}, seams))
      << service.output();
  ASSERT_TRUE(service.wait_for_output(">>> Done.\n")) << service.output();
  ASSERT_TRUE(test::wait_for_refreshes(service.service())) << service.output();
}

// The searches route's entry of the search at `address`: from its key to the next key.
std::string search_entry(const std::string& body, const std::string& address) {
  const std::size_t start = body.find("\"" + address + "\":{");
  if (start == std::string::npos) return {};
  return body.substr(start, body.find("\"http", start + 1) - start);
}

// A search that robots.txt disallows is not fetched and says why; the allowed one and its
// auction are, the Crawl-delay apart.
TEST(RobotsServiceTest, DisallowedSearchWaitsAndRequestsKeepTheCrawlDelay) {
  ObeyedMarket pages;
  test::FakeMarket& market = pages.market();
  test::FakeResponse robots = test::FakeResponse::html(k_robots_txt);
  robots.content_type = "text/plain";
  market.serve("/robots.txt", robots);
  test::TestService service;
  run_first_cycle(service, market);

  EXPECT_EQ(market.hits("/robots.txt"), 1u);
  EXPECT_EQ(market.hits(k_disallowed), 0u);
  EXPECT_EQ(market.hits(k_allowed), 1u);
  EXPECT_EQ(market.hits(k_auction), 1u);
  const auto arrivals = pages.arrivals();
  ASSERT_EQ(arrivals.size(), 2u);
  // The listing's turn came at once, the auction's the Crawl-delay later; a slow first
  // connection may eat a little of the gap as the requests arrive.
  EXPECT_GE(arrivals[1] - arrivals[0], k_crawl_delay - 100ms);

  const test::HttpReply searches = service.get("/api/accounts/alice/searches");
  ASSERT_EQ(searches.status, 200) << searches.body;
  EXPECT_NE(search_entry(searches.body, market.url(k_disallowed)).find(k_robots_wait),
            std::string::npos)
      << searches.body;
  EXPECT_NE(search_entry(searches.body, market.url(k_allowed)).find(R"("wait":null)"),
            std::string::npos)
      << searches.body;
  // The page left out was no request to the pacing either.
  const test::HttpReply pacing = service.get("/api/pacing");
  EXPECT_NE(pacing.body.find(R"("last_hour":2,)"), std::string::npos) << pacing.body;
  EXPECT_NE(service.output().find(market.url("/robots.txt") + ": 1 rule for bidwatch, "
                                                              "Crawl-delay 0.4 s\n"),
            std::string::npos)
      << service.output();
}

// Without a robots.txt (404) every page is fetched and no search waits.
TEST(RobotsServiceTest, MissingRobotsTxtRestrictsNothing) {
  ObeyedMarket pages;
  test::FakeMarket& market = pages.market();
  test::TestService service;
  run_first_cycle(service, market);

  EXPECT_EQ(market.hits("/robots.txt"), 1u);
  EXPECT_EQ(market.hits(k_disallowed), 1u);
  EXPECT_EQ(market.hits(k_allowed), 1u);
  const test::HttpReply searches = service.get("/api/accounts/alice/searches");
  ASSERT_EQ(searches.status, 200) << searches.body;
  EXPECT_EQ(searches.body.find("robots_txt"), std::string::npos) << searches.body;
  EXPECT_NE(search_entry(searches.body, market.url(k_disallowed)).find(R"("wait":null)"),
            std::string::npos)
      << searches.body;
}

}  // namespace
}  // namespace bidwatch
