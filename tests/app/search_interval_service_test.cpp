// The check interval of a saved search in the whole service: set through the route, kept
// across a restart, and obeyed by the update cycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

#include "records/json_reader.hpp"
#include "support/fake_market.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using namespace std::chrono_literals;

std::string listing_page(const std::string& item, const std::string& description) {
  return "<html><body><table><tr bgcolor=\"#ffffff\"><td align=\"LEFT\"><a href=\"item/" + item +
         "\">" + description +
         "</a></td><td align=\"center\"><img src=\"pics/cache/1.jpg\"></td>"
         "<td align=\"center\" nowrap>2 Tage 04:12</td><td>12,50 EUR</td></tr></table></body>"
         "</html>";
}

const char* const k_auction_page = "<b>1.300,00 EUR</b><img id=\"item_top_img\" src=\"p.jpg\">";

// Waits, at most 20 s, until `done` holds.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

HttpReply put_interval(const TestService& server, const std::string& search,
                       const std::string& interval) {
  return http_request(server.port(), "PUT", "/api/accounts/alice/searches/interval",
                      R"({"search":")" + search + R"(","interval":")" + interval + R"("})");
}

// A lamp search that the user pauses and a chair search checked every cycle, on the fake
// marketplace; the lamp search already holds one auction.
class SearchIntervalServiceTest : public testing::Test {
 protected:
  SearchIntervalServiceTest()
      : lamps_(market_.url("/liste?q=lampe")), chairs_(market_.url("/liste?q=stuhl")) {
    market_.serve("/liste?q=lampe", FakeResponse::html(listing_page("1", "Lampe")));
    market_.serve("/liste?q=stuhl", FakeResponse::html(listing_page("2", "Stuhl")));
    market_.serve("/market/item/1", FakeResponse::html(k_auction_page));
    market_.serve("/market/item/2", FakeResponse::html(k_auction_page));
    const std::string lamp = market_.url("/market/item/1");
    write_file(server_.dir().file("accounts.json"),
               R"({"alice":{"queries":{")" + lamps_ + R"(":{"auctions":{")" + lamp +
                   R"(":{"price":5.0,"desc":"Lampe","gcal":"","thumb":"","remaining":0,"url":")" +
                   lamp + R"(","timestamp":0,"is_price_final":false}}},")" + chairs_ +
                   R"(":{"auctions":{}}}}})");
  }

  bool start(ServiceSeams seams = {}) {
    return server_.start({{"BIDWATCH_MARKET_BASE", market_.base()}}, std::move(seams));
  }

  FakeMarket market_;
  TestService server_;
  const std::string lamps_;
  const std::string chairs_;
};

TEST_F(SearchIntervalServiceTest, IntervalSetThroughTheRouteOutlivesARestart) {
  ASSERT_TRUE(start()) << server_.output();
  HttpReply set = put_interval(server_, lamps_, "15m");
  EXPECT_EQ(set.status, 204) << set.body;
  HttpReply refused = put_interval(server_, lamps_, "hourly");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body,
            "Unknown interval \"hourly\": expected every_cycle, 5m, 15m, 60m or paused\n");
  EXPECT_EQ(put_interval(server_, market_.url("/liste?q=tisch"), "5m").status, 404);
  EXPECT_EQ(server_.stop(), 0);

  ASSERT_TRUE(start()) << server_.output();
  const HttpReply searches = server_.get("/api/accounts/alice/searches");
  EXPECT_EQ(searches.status, 200);
  // The searches come by address: the lamps (q=lampe) before the chairs (q=stuhl).
  const std::string& body = searches.body;
  const std::size_t lamp = body.find(R"("title":"lampe")");
  const std::size_t lamp_interval = body.find(R"("interval":"15m")");
  const std::size_t chair = body.find(R"("title":"stuhl")");
  const std::size_t chair_interval = body.find(R"("interval":"every_cycle")");
  ASSERT_NE(chair_interval, std::string::npos) << body;
  EXPECT_LT(lamp, lamp_interval) << body;
  EXPECT_LT(lamp_interval, chair) << body;
  EXPECT_LT(chair, chair_interval) << body;
  EXPECT_EQ(server_.stop(), 0);
}

// Started again with the lamp search paused, the service never asks for its listing, while
// the auction it holds is refreshed from its own page in every cycle and the chair search's
// listing is fetched as before.
TEST_F(SearchIntervalServiceTest, PausedSearchIsNotListedWhileItsAuctionsAreRefreshed) {
  ASSERT_TRUE(start()) << server_.output();
  ASSERT_EQ(put_interval(server_, lamps_, "paused").status, 204);
  ASSERT_EQ(server_.stop(), 0);
  const std::size_t lamp_listings = market_.hits("/liste?q=lampe");
  const std::size_t chair_listings = market_.hits("/liste?q=stuhl");
  const std::size_t lamp_pages = market_.hits("/market/item/1");

  ServiceSeams seams;
  seams.cycle_pause = 100ms;
  ASSERT_TRUE(start(std::move(seams))) << server_.output();
  EXPECT_TRUE(wait_until([&] {
    return market_.hits("/market/item/1") >= lamp_pages + 3 &&
           market_.hits("/liste?q=stuhl") >= chair_listings + 3;
  })) << server_.output();
  EXPECT_EQ(market_.hits("/liste?q=lampe"), lamp_listings);
  EXPECT_EQ(server_.stop(), 0);

  auto accounts = read_account_map(read_file(server_.dir().file("accounts.json")));
  ASSERT_TRUE(accounts) << accounts.error().describe();
  const Query& lamps = accounts->at("alice").queries.at(lamps_);
  ASSERT_EQ(lamps.auctions.size(), 1u);
  EXPECT_EQ(lamps.auctions.begin()->second.price, 1300.0f);
  EXPECT_EQ(accounts->at("alice").queries.at(chairs_).auctions.size(), 1u);
}

}  // namespace
}  // namespace bidwatch::test
