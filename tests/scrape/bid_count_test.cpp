// The bid count as the marketplace writes it, in a listing row and on an auction's page.
#include "scrape/bid_count.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bidwatch {
namespace {

TEST(BidCountTest, ANumberBeforeGebotOrGebote) {
  const struct {
    std::string text;
    std::optional<int> bids;
  } cases[] = {
      {"1 Gebot", 1},
      {"12 Gebote", 12},
      {"(3 Gebote)", 3},
      {"Aktuelles Gebot: 5,00 EUR (0 Gebote)", 0},  // the first with a number before it
      {"1.234,56 EUR 7 Gebote", 7},
      {"Gebote", std::nullopt},
      {"Aktuelles Gebot:", std::nullopt},
      {"3 Gebotsschritte", std::nullopt},
      {"3  Gebote", std::nullopt},
      {"3 gebote", std::nullopt},
      {"99999999999 Gebote", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(bid_count_in(c.text), c.bids) << c.text;
}

}  // namespace
}  // namespace bidwatch
