/*
 * Runs the account refresh against a marketplace held in memory and checks the order of its steps.
 * A refresh fetches the listing, merges its rows into the known auctions, averages the prices and
 * then visits the auction pages, which can change a price after the average is taken. MemoryMarket
 * supplies the listings and page prices and records the visits. Results come back as new objects,
 * and the account passed in must stay as it was.
 */
#include "cycle/account_refresh.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace bidwatch {
namespace {

Auction auction(const std::string& url, float price, const std::string& desc = "d") {
  Auction a;
  a.url = url;
  a.price = price;
  a.desc = desc;
  return a;
}

// A marketplace held in memory: listings by address, and per auction page the price it
// shows (none: the page gives nothing). Every auction page visit marks the auction final.
struct MemoryMarket {
  std::map<std::string, AuctionMap> listings;
  std::map<std::string, float> page_prices;
  // A multiset, so that a page visited twice would not compare equal to one visited once.
  std::multiset<std::string> visited;
  std::map<std::string, bool> final_when_visited;  // the flag each auction came with

  // Both functions keep a pointer to this object, so it must outlive the Marketplace. Later
  // changes to listings or page_prices are seen by a Marketplace already handed out.
  Marketplace market() {
    return {[this](const std::string& url) {
              auto it = listings.find(url);
              return it == listings.end() ? AuctionMap{} : it->second;
            },
            [this](Auction& a) {
              visited.insert(a.url);
              // Noted before the next line sets the flag; the other way round the map would hold
              // true for each visit.
              final_when_visited[a.url] = a.is_price_final;
              a.is_price_final = true;
              if (auto it = page_prices.find(a.url); it != page_prices.end()) a.price = it->second;
              return PageAnswer{};
            }};
  }
};

TEST(AccountRefreshTest, NoRowsAndNoAuctionsGiveNaN) {
  MemoryMarket m;
  Query q = refresh_query("http://m/list", Query{}, m.market());
  EXPECT_TRUE(q.auctions.empty());
  // NaN equals nothing, itself included, so the average has to be tested with isnan.
  EXPECT_TRUE(std::isnan(q.avg_price));
}

TEST(AccountRefreshTest, FailedListingKeepsAuctionsAndStillRefreshesThem) {
  MemoryMarket m;  // no listing: the fetch gives nothing
  m.page_prices["a"] = 7.0f;
  Query known;
  known.auctions = {{"a", auction("a", 5.0f)}, {"b", auction("b", 15.0f)}};
  Query q = refresh_query("http://m/list", known, m.market());
  ASSERT_EQ(q.auctions.size(), 2u);
  // (5 + 15) / 2 = 10; with the page's 7 in place of the 5 it would be 11.
  EXPECT_EQ(q.avg_price, 10.0f) << "the average uses the prices before the page refresh";
  EXPECT_EQ(q.auctions.at("a").price, 7.0f);
  EXPECT_EQ(q.auctions.at("b").price, 15.0f);
  EXPECT_EQ(m.visited, (std::multiset<std::string>{"a", "b"}));
}

TEST(AccountRefreshTest, AverageCountsEveryAuctionInFloat) {
  MemoryMarket m;
  m.listings["L"] = {
      {"a", auction("a", 100.0f)}, {"b", auction("b", 200.0f)}, {"c", auction("c", 0.0f)}};
  // (100 + 200 + 0) / 3 = 100: an auction at price zero still counts as one of the three.
  EXPECT_EQ(refresh_query("L", Query{}, m.market()).avg_price, 100.0f);

  // 0.1 + 0.2 + 0.4 summed in float and divided in float.
  m.listings["L"] = {
      {"a", auction("a", 0.1f)}, {"b", auction("b", 0.2f)}, {"c", auction("c", 0.4f)}};
  // Sums in the map's own order, since rounding can make a float sum depend on the order of its
  // terms.
  float sum = 0.0f;
  for (const auto& [url, a] : m.listings["L"]) sum += a.price;
  EXPECT_EQ(refresh_query("L", Query{}, m.market()).avg_price, sum / 3.0f);
}

TEST(AccountRefreshTest, ListedAuctionReplacesTheKnownOneWhole) {
  MemoryMarket m;
  m.listings["L"] = {{"a", auction("a", 50.0f, "fresh")}};
  m.page_prices["a"] = 80.0f;
  Query known;
  Auction old = auction("a", 10.0f, "old");
  old.gcal = "old-link";
  old.timestamp = 99;
  // Set so that the flag seen at the visit tells whether the listing's auction, which is not
  // final, took this one's place.
  old.is_price_final = true;
  Auction unlisted = auction("gone", 30.0f, "unlisted");
  unlisted.is_price_final = true;
  known.auctions = {{"a", old}, {"gone", unlisted}};

  Query q = refresh_query("L", known, m.market());
  // (50 + 30) / 2 = 40. The known price of 10 is replaced before averaging, and the page's 80
  // comes after it.
  EXPECT_EQ(q.avg_price, 40.0f) << "the listing's 50 and the stored 30";
  const Auction& a = q.auctions.at("a");
  EXPECT_EQ(a.desc, "fresh");
  EXPECT_EQ(a.gcal, "");
  EXPECT_EQ(a.timestamp, 0);
  EXPECT_EQ(a.price, 80.0f);
  EXPECT_FALSE(m.final_when_visited.at("a")) << "a listed auction is not final again";
  EXPECT_TRUE(m.final_when_visited.at("gone")) << "an unlisted auction keeps its flag";
  EXPECT_EQ(q.auctions.at("gone").desc, "unlisted") << "no auction is removed";
}

TEST(AccountRefreshTest, DismissedListingRowsAreLeftOutAndKnownAuctionsStay) {
  MemoryMarket m;
  m.listings["L"] = {{"a", auction("a", 1.0f)}, {"b", auction("b", 2.0f)}};
  Query known;
  known.auctions = {{"c", auction("c", 3.0f)}};
  // b is dismissed and merely listed, so it stays out; c is dismissed but already known, so it
  // stays in and its page is visited.
  Query q = refresh_query("L", known, m.market(), AuctionSet{"b", "c"});
  EXPECT_EQ(q.auctions.size(), 2u);
  EXPECT_TRUE(q.auctions.contains("a"));
  EXPECT_FALSE(q.auctions.contains("b")) << "a dismissed row is not merged";
  EXPECT_TRUE(q.auctions.contains("c")) << "only listing rows are left out";
  EXPECT_EQ(q.avg_price, 2.0f);
  EXPECT_EQ(m.visited, (std::multiset<std::string>{"a", "c"}));

  Account account;
  account.queries["L"] = Query{};
  account.queries["M"] = Query{};
  m.listings["M"] = {{"b", auction("b", 2.0f)}};
  Account refreshed = refresh_account(account, m.market(), DismissedAuctions{{"L", {"b"}}});
  EXPECT_FALSE(refreshed.queries.at("L").auctions.contains("b"));
  EXPECT_TRUE(refreshed.queries.at("M").auctions.contains("b")) << "dismissed in L only";
}

TEST(AccountRefreshTest, ObserverHearsTheCheckAndEveryAuctionAsRefreshed) {
  MemoryMarket m;
  m.listings["L"] = {{"a", auction("a", 1.0f)}};
  m.page_prices["a"] = 4.0f;
  ListingCheck check;
  check.status = 200;
  check.rows = 1;
  Marketplace checked = m.market();
  // Replaces the plain listing function, which returns auctions without a check, by one that hands
  // back a ListingCheck too. The check is captured by copy, m by reference.
  checked.listing = [&m, check](const std::string& url) {
    return ListingFetch(m.listings[url], check);
  };
  // k is known but not listed, so the observer must be told of it as well as of the listed a.
  Query known;
  known.auctions = {{"k", auction("k", 2.0f)}};
  std::vector<std::pair<std::string, ListingCheck>> checks;
  std::map<std::string, Auction> seen;
  RefreshObserver observer{
      [&](const std::string& search, const ListingCheck& c) { checks.emplace_back(search, c); },
      [&](const std::string& search, const Auction& a) {
        EXPECT_EQ(search, "L");
        seen[a.url] = a;
      }};
  Query q = refresh_query("L", known, checked, {}, observer);
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_EQ(checks[0].first, "L");
  EXPECT_EQ(checks[0].second, check);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.at("a"), q.auctions.at("a")) << "as the refresh left it";
  EXPECT_EQ(seen.at("a").price, 4.0f);
  EXPECT_EQ(seen.at("k"), q.auctions.at("k"));

  checks.clear();
  (void)refresh_query("L", known, m.market(), {}, observer);
  EXPECT_TRUE(checks.empty()) << "a marketplace that cannot tell gives no check";
}

TEST(AccountRefreshTest, RefreshedAuctionIsANewCopy) {
  MemoryMarket m;
  m.page_prices["a"] = 9.0f;
  const Auction known = auction("a", 3.0f);
  const Auction refreshed = refreshed_auction(known, m.market());
  // The page function changes the auction it is given, so refreshed_auction has to hand it a copy.
  EXPECT_EQ(known, auction("a", 3.0f));
  EXPECT_EQ(refreshed.price, 9.0f);
  EXPECT_TRUE(refreshed.is_price_final);
}

TEST(AccountRefreshTest, AccountKeepsItsAddressesAndStaysUnchanged) {
  MemoryMarket m;
  m.listings["L1"] = {{"a", auction("a", 1.0f)}};
  Account account;
  account.queries["L1"] = Query{};
  // L2 has no listing in the market, so its fetch gives nothing and b alone makes the average of
  // 2.
  account.queries["L2"].auctions["b"] = auction("b", 2.0f);
  const Account before = account;

  Account refreshed = refresh_account(account, m.market());
  EXPECT_EQ(account, before);
  ASSERT_EQ(refreshed.queries.size(), 2u);
  EXPECT_EQ(refreshed.queries.at("L1").auctions.size(), 1u);
  EXPECT_TRUE(refreshed.queries.at("L1").auctions.at("a").is_price_final);
  EXPECT_EQ(refreshed.queries.at("L2").avg_price, 2.0f);
}

}  // namespace
}  // namespace bidwatch
