/*
 * Checks the price ranges that the searches route gives for running auctions, worked out from how
 * far ended auctions of the same search rose. SetUp opens the routes and then writes the ended
 * auctions with their earlier prices into the database over a connection of its own. The test puts
 * running auctions into the routes' store, so a single request brings both sources together, with
 * k_now as the common point in time.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "history/sqlite.hpp"
#include "server/history_routes.hpp"
#include "support/history_routes_fixture.hpp"
#include "support/history_rows.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_now = 1'700'000'000;
constexpr std::int64_t k_minute = 60;
constexpr std::int64_t k_day = std::int64_t{24} * 60 * k_minute;
const std::string k_lenses = "http://m/list?q=objektiv";
const std::string k_bikes = "http://m/list?q=fahrrad";

// Ends `left` seconds after k_now, so a negative `left` gives an auction whose end has passed.
Auction running(const std::string& url, float price, std::int64_t left, bool final = false) {
  Auction auction;
  auction.url = url;
  auction.price = price;
  auction.timestamp = k_now + left;
  auction.is_price_final = final;
  return auction;
}

// The searches route on a history where five lens auctions and four bike auctions ended
// yesterday, each at 10 euros an hour before its end: the lenses at 10, 12, 14, 16 and 20.
class ExpectedPricesTest : public test::HistoryRoutesFixture {
 protected:
  ExpectedPricesTest() : HistoryRoutesFixture(k_now) {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(open_routes());
    seed({{k_lenses, {10, 12, 14, 16, 20}}, {k_bikes, {10, 12, 14, 16}}});
  }

  void seed(const std::vector<std::pair<std::string, std::vector<int>>>& searches) {
    auto db = Database::open(db_path(), Database::Access::read_write);
    ASSERT_TRUE(db) << db.error();
    const std::int64_t end = k_now - k_day;
    std::vector<test::AuctionRow> auctions;
    std::vector<test::PriceChangeRow> changes;
    for (const auto& [search, finals] : searches) {
      for (const int final_price : finals) {
        // Ids run on across the searches, lenses 1 to 5 and bikes 6 to 9, because a price change
        // names its auction by id alone.
        const int id = static_cast<int>(auctions.size()) + 1;
        auctions.push_back(
            {id, "alice", search, "http://m/ended/" + std::to_string(id), end, final_price, true});
        // The ratio is the final price over this one: a lens that ended at 12 counts as 12 / 10 =
        // 1.2.
        changes.push_back({id, end - 60 * k_minute, 10});
      }
    }
    const std::string sql = test::insert_auctions(auctions) + test::insert_price_changes(changes);
    ASSERT_TRUE(db->run_script(sql));
  }
};

// Only running auctions of a search with five ratios in their bucket have a range: the
// price times the 25th and 75th percentile of the ratios (1.2 and 1.6).
TEST_F(ExpectedPricesTest, SearchesAnswerTheRangeOfRunningAuctions) {
  // Each lens but the first misses one condition: two days left is not the bucket of prices seen
  // an hour before the end, the third auction is over, and the last has a price of zero.
  const AuctionMap lenses = {
      {"http://m/item/soon", running("http://m/item/soon", 20.0f, 30 * k_minute)},
      {"http://m/item/later", running("http://m/item/later", 20.0f, 2 * k_day)},
      {"http://m/item/over", running("http://m/item/over", 20.0f, -k_minute, true)},
      {"http://m/item/free", running("http://m/item/free", 0.0f, 30 * k_minute)},
  };
  const AuctionMap bikes = {
      {"http://m/item/bike", running("http://m/item/bike", 20.0f, 30 * k_minute)}};
  routes_->store().replace_all(
      {{"alice", Account{{{k_lenses, Query{lenses, 20.0f}}, {k_bikes, Query{bikes, 20.0f}}}}}});

  const test::RouteAnswer answer = routes_->request("GET", "/api/accounts/alice/searches", "");
  ASSERT_EQ(answer.status, 200) << answer.body;
  const boost::json::value searches = boost::json::parse(answer.body);
  // The lens ratios are 1.0, 1.2, 1.4, 1.6 and 2.0, so the quartiles are the second and the
  // fourth: 20 * 1.2 = 24 and 20 * 1.6 = 32.
  EXPECT_EQ(boost::json::serialize(searches.at(k_lenses).at("expected")),
            R"({"http://m/item/soon":{"low":2.4E1,"high":3.2E1,"basis":5}})");
  // Four ratios are one too few, and the answer is then an empty object rather than a missing
  // member.
  EXPECT_EQ(boost::json::serialize(searches.at(k_bikes).at("expected")), "{}");
}

}  // namespace
}  // namespace bidwatch
