/*
 * Checks how ended auctions are turned into ratios of final price to earlier price, grouped by the
 * time that was left, and how those ratios give a price range for a running auction. The
 * calculations are tested on auctions built by hand. The last test stores the same two auctions in
 * a database and expects the query to give the ratios computed directly from them, so a change to
 * either constant needs the same change in its rows.
 */
#include "history/final_ratios.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "history/schema.hpp"
#include "support/history_rows.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

constexpr std::int64_t k_minute = 60;
constexpr std::int64_t k_hour = 60 * k_minute;
constexpr std::int64_t k_day = 24 * k_hour;
// All times in these tests are counted back from this end.
constexpr std::int64_t k_end = 1'700'000'000;

using Ratios = std::array<std::vector<double>, k_time_left_buckets>;

// Rose from 10 to 50: 10 five days and more before its end, 20 from two days, 30 from
// three hours, 40 in its last twenty minutes.
const EndedAuction k_rising{k_end,
                            50.0,
                            {{k_end - 10 * k_day, 10.0},
                             {k_end - 2 * k_day, 20.0},
                             {k_end - 3 * k_hour, 30.0},
                             {k_end - 20 * k_minute, 40.0}}};
// First seen an hour before its end, at its final price.
const EndedAuction k_late{k_end, 40.0, {{k_end - k_hour, 40.0}}};

TEST(FinalRatiosTest, EachEndedAuctionGivesARatioWhereItsHistoryReaches) {
  struct Case {
    std::string name;
    std::vector<EndedAuction> ended;
    Ratios expected;
  };
  // The rising auction ends at 50, so its ratios are 50/30, 50/30, 50/20, 50/20 and 50/10. Its
  // price of 40 gives none, as it began only twenty minutes before the end, after the moment
  // bucket 0 looks at. The late auction has no price before its last hour and so fills bucket 0
  // alone. Ratios come out ascending whatever the input order, and a zero price, final or earlier,
  // gives no ratio.
  const Case cases[] = {
      {"none", {}, {}},
      // The price at a bucket's moment is the last one at or before it (3 h before: 30).
      {"rising", {k_rising}, {{{50.0 / 30}, {50.0 / 30}, {2.5}, {2.5}, {5.0}}}},
      {"seen late", {k_late}, {{{1.0}, {}, {}, {}, {}}}},
      {"both, sorted", {k_rising, k_late}, {{{1.0, 50.0 / 30}, {50.0 / 30}, {2.5}, {2.5}, {5.0}}}},
      {"no final price", {EndedAuction{k_end, 0.0, {{k_end - 10 * k_day, 10.0}}}}, {}},
      {"a price of nothing", {EndedAuction{k_end, 8.0, {{k_end - 10 * k_day, 0.0}}}}, {}},
  };
  for (const Case& c : cases) {
    const FinalRatios ratios = final_ratios(c.ended);
    for (std::size_t b = 0; b < k_time_left_buckets; ++b) {
      // Stops on a size mismatch, as the loop below would otherwise read past the end of the
      // shorter list.
      ASSERT_EQ(ratios.by_bucket[b].size(), c.expected[b].size()) << c.name << " bucket " << b;
      for (std::size_t i = 0; i < c.expected[b].size(); ++i) {
        EXPECT_DOUBLE_EQ(ratios.by_bucket[b][i], c.expected[b][i]) << c.name << " bucket " << b;
      }
    }
  }
}

TEST(FinalRatiosTest, TimeLeftFallsInItsBucket) {
  // A bucket includes its upper limit: exactly one hour left is bucket 0 and one second more is
  // bucket 1. The last bucket has no upper limit here, with 60 days still in bucket 4.
  const std::pair<std::int64_t, std::size_t> cases[] = {
      {1, 0},     {k_hour, 0},    {k_hour + 1, 1},    {6 * k_hour, 1}, {6 * k_hour + 1, 2},
      {k_day, 2}, {3 * k_day, 3}, {3 * k_day + 1, 4}, {60 * k_day, 4},
  };
  for (const auto& [left, bucket] : cases) EXPECT_EQ(time_left_bucket(left), bucket) << left;
}

TEST(FinalRatiosTest, ExpectedRangeNeedsFiveRatiosInItsBucket) {
  FinalRatios ratios;
  // The lists are in ascending order, as `final_ratios` returns them.
  ratios.by_bucket[0] = {1.0, 1.2, 1.4, 1.6, 2.0};
  ratios.by_bucket[1] = {1.0, 1.1, 1.2, 1.3};  // one too few
  ratios.by_bucket[4] = {1.0, 1.5, 2.0, 2.5, 3.0, 3.5};
  struct Case {
    double price;
    std::int64_t left;
    std::optional<ExpectedPrice> expected;
  };
  // The range runs from the lower to the upper quartile, times the price. Five ratios put the
  // quartiles on the second and fourth, 1.2 and 1.6, so a price of 10 gives 12 to 16. Six put them
  // between neighbours: 1.5 + 0.25 * 0.5 = 1.625 and 2.5 + 0.75 * 0.5 = 2.875.
  const Case cases[] = {
      {10.0, 10 * k_minute, ExpectedPrice{12.0, 16.0, 5, 0}},
      {10.0, 2 * k_hour, std::nullopt},
      {10.0, 12 * k_hour, std::nullopt},  // no ratios at all
      {20.0, 6 * k_day, ExpectedPrice{20.0 * 1.625, 20.0 * 2.875, 6, 4}},
      {10.0, 0, std::nullopt},             // ended
      {10.0, -k_hour, std::nullopt},       // ended
      {0.0, 10 * k_minute, std::nullopt},  // no price
  };
  for (const Case& c : cases) {
    const auto range = expected_price(ratios, c.price, c.left);
    // Past this line both ranges are present or both are empty, so checking `range` alone is
    // enough before reading either.
    ASSERT_EQ(range.has_value(), c.expected.has_value()) << c.price << " " << c.left;
    if (!range) continue;
    EXPECT_DOUBLE_EQ(range->low, c.expected->low) << c.left;
    EXPECT_DOUBLE_EQ(range->high, c.expected->high) << c.left;
    EXPECT_EQ(range->basis, c.expected->basis) << c.left;
    EXPECT_EQ(range->bucket, c.expected->bucket) << c.left;
  }
}

// The query reads the ended auctions of the one search sold since the bound, with their
// price changes; running auctions, other searches and other accounts stay out.
TEST(FinalRatiosTest, ReadsTheEndedAuctionsOfOneSearch) {
  test::TempDir dir;
  auto db = Database::open(dir.file("bidwatch.db"), Database::Access::read_write);
  ASSERT_TRUE(db) << db.error();
  // Creates the tables that the rows below go into.
  ASSERT_TRUE(migrate(*db, history_migrations()));
  const std::int64_t long_ago = k_end - 100 * k_day;
  // Auctions 1 and 2 with their price changes are `k_rising` and `k_late`. The others each miss
  // one condition: 3 is still running, 4 was sold before the 90-day bound, 5 belongs to another
  // search and 6 to another account. Each of those has an early price change too, so letting one
  // in would add ratios and break the comparison.
  const std::string rows = test::insert_auctions({{1, "u", "L", "a", k_end, 50, true},
                                                  {2, "u", "L", "b", k_end, 40, true},
                                                  {3, "u", "L", "c", k_end, 30, false},
                                                  {4, "u", "L", "d", long_ago, 99, true},
                                                  {5, "u", "M", "a", k_end, 90, true},
                                                  {6, "v", "L", "a", k_end, 90, true}}) +
                           test::insert_price_changes({{1, k_end - 10 * k_day, 10},
                                                       {1, k_end - 2 * k_day, 20},
                                                       {1, k_end - 3 * k_hour, 30},
                                                       {1, k_end - 20 * k_minute, 40},
                                                       {2, k_end - k_hour, 40},
                                                       {3, k_end - 10 * k_day, 1},
                                                       {4, k_end - 110 * k_day, 1},
                                                       {5, k_end - 10 * k_day, 1},
                                                       {6, k_end - 10 * k_day, 1}});
  ASSERT_TRUE(db->run_script(rows));

  auto ratios = read_final_ratios(*db, "u", "L", k_end - 90 * k_day);
  ASSERT_TRUE(ratios) << ratios.error();
  EXPECT_EQ(ratios->by_bucket, final_ratios(std::vector{k_rising, k_late}).by_bucket);
}

}  // namespace
}  // namespace bidwatch
