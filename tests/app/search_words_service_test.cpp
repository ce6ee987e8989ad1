// A search made of a few words, and a search checked at once rather than at the next
// update cycle, in the whole service on the fake marketplace.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.hpp"
#include "records/json_reader.hpp"
#include "support/fake_market.hpp"
#include "support/settings_environment.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using namespace std::chrono_literals;

// Each row costs 12,50 EUR, so a page of them averages 12.5 however many it has. The link is
// relative: `item` "1" stands for the auction at /market/item/1.
std::string listing_row(const std::string& item, const std::string& description) {
  return "<tr bgcolor=\"#ffffff\"><td align=\"LEFT\"><a href=\"item/" + item + "\">" + description +
         "</a></td><td align=\"center\"><img src=\"pics/cache/1.jpg\"></td>"
         "<td align=\"center\" nowrap>2 Tage 04:12</td><td>12,50 EUR</td></tr>";
}

// Empty `rows` still give a whole page with an empty table, enough for a test that only counts the
// requests for it.
std::string listing_page(const std::vector<std::string>& rows) {
  std::string page = "<html><body><table>";
  for (const std::string& row : rows) page += row;
  return page + "</table></body></html>";
}

// Polls every 20 ms and gives up after 20 s. `done` runs on the test's thread and is asked before
// the clock is read, so a condition that holds already costs no sleep.
bool wait_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Each value is tried from both sources, the settings text and the environment, and they must
// agree. The refused ones lack the place for the words, have it twice, or are no web address.
TEST(SearchWordsSettingTest, TakesOnlyASearchPageWithAPlaceForTheWords) {
  struct Case {
    std::string value;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"https://marktplatz.example/market/list.php?q={words}", true},
      {"https://marktplatz.example/market/list.php?q=", false},
      {"https://marktplatz.example/market/list.php?q={words}&w={words}", false},
      {"mailto:{words}@example.org", false},
  };
  for (const Case& c : cases) {
    // The value is pasted between the quotes as it is, so a case must not hold a quote or a
    // backslash.
    auto from_file =
        settings_from_text("[market]\nsearch_address = \"" + c.value + "\"\n", environment_of({}));
    auto from_variable =
        settings_from_text("", environment_of({{"BIDWATCH_MARKET_SEARCH_ADDRESS", c.value}}));
    // Both are ASSERTs because the results are dereferenced below: a value wrongly refused has to
    // end the test here.
    ASSERT_EQ(static_cast<bool>(from_file), c.taken) << c.value;
    ASSERT_EQ(static_cast<bool>(from_variable), c.taken) << c.value;
    if (c.taken) {
      EXPECT_EQ(from_file->market.search_address, c.value);
      EXPECT_EQ(from_variable->market.search_address, c.value);
    } else {
      EXPECT_NE(from_file.error().find("market.search_address"), std::string::npos)
          << from_file.error();
    }
  }
  auto plain = settings_from_text("", environment_of({}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->market.search_address, "");
}

// Alice, without searches, on a marketplace whose search page lists by the words of `q`.
class SearchWordsServiceTest : public testing::Test {
 protected:
  SearchWordsServiceTest() {
    write_file(server_.dir().file("accounts.json"), R"({"alice":{"queries":{}}})");
  }

  // Started with the words' template (unless `with_template` is false), past its first
  // update cycle, so that no refresh runs until the next one, 30 s later.
  bool start(bool with_template = true) {
    std::map<std::string, std::string> environment = {{"BIDWATCH_MARKET_BASE", market_.base()}};
    if (with_template) {
      environment["BIDWATCH_MARKET_SEARCH_ADDRESS"] = market_.url("/liste?q={words}&sort=end");
    }
    if (!server_.start(environment)) return false;
    // Both waits are needed: the cycle prints its line while a refresh it began may still be
    // running, and a check made beside one is answered 409.
    return server_.wait_for_output(">>> Done.\n") &&
           wait_until([&] { return server_.service().store().refreshes_running() == 0; });
  }

  HttpReply add(const std::string& body) {
    return server_.post("/api/accounts/alice/searches", body);
  }
  // `search` goes into the JSON unescaped, which suits the percent-encoded addresses used here.
  HttpReply check(const std::string& account, const std::string& search) {
    return server_.post("/api/accounts/" + account + "/searches/check",
                        R"({"search":")" + search + R"("})");
  }

  // Declared before the service and so destroyed after it: the marketplace is there for as long as
  // the service may ask it for pages.
  FakeMarket market_;
  TestService server_;
};

TEST_F(SearchWordsServiceTest, WordsBecomeASearchWhoseAuctionsAreThereOnceChecked) {
  // What "  Märklin &  Co+ " must become in the template: the outer spaces go, the inner run of
  // two counts as one and turns into "+", "ä" becomes its UTF-8 bytes %C3%A4, "&" becomes %26, and
  // the typed plus becomes %2B so that it isn't read as a space.
  const std::string target = "/liste?q=M%C3%A4rklin+%26+Co%2B&sort=end";
  market_.serve(target, FakeResponse::html(listing_page(
                            {listing_row("1", "Märklin Lok"), listing_row("2", "Märklin Wagen")})));
  ASSERT_TRUE(start()) << server_.output();
  EXPECT_EQ(server_.get("/api/market").body, R"({"search_address":true})");

  const HttpReply added = add(R"({"words":"  Märklin &  Co+ "})");
  ASSERT_EQ(added.status, 200) << added.body;
  const std::string search = market_.url(target);
  EXPECT_EQ(added.body, R"({")" + search + R"(":{"auctions":{},"avg_price":0.0}})");
  // Adding only saves the search; the first request for its listing comes with the check.
  EXPECT_EQ(market_.hits(target), 0u);

  const HttpReply checked = check("alice", search);
  ASSERT_EQ(checked.status, 200) << checked.body;
  EXPECT_EQ(market_.hits(target), 1u);
  // Only the listing: the auctions' own pages are left to the update cycle.
  EXPECT_EQ(market_.hits("/market/item/1"), 0u);
  const HttpReply loaded = server_.get("/load/alice");
  // The check answers with the same text as /load, so a caller needs no second request to see the
  // new auctions.
  EXPECT_EQ(loaded.body, checked.body);
  auto accounts = read_account_map(R"({"alice":{"queries":)" + loaded.body + "}}");
  ASSERT_TRUE(accounts) << loaded.body;
  const Account& alice = accounts->at("alice");
  ASSERT_EQ(alice.queries.count(search), 1u) << loaded.body;
  EXPECT_EQ(alice.queries.at(search).auctions.size(), 2u) << loaded.body;
  // Two rows at 12.5 each: (12.5 + 12.5) / 2 = 12.5. The closing brace in the pattern rules out a
  // longer number such as 12.55.
  EXPECT_NE(loaded.body.find(R"("avg_price":12.5})"), std::string::npos) << loaded.body;

  // The history heard of the check: the search's health is there.
  ASSERT_NE(server_.service().history(), nullptr);
  // Flushed before the route is asked, so that the check's record can't still be on its way to the
  // history.
  ASSERT_TRUE(server_.service().history()->flush(5s));
  const HttpReply searches = server_.get("/api/accounts/alice/searches");
  EXPECT_NE(searches.body.find(R"("rows":2)"), std::string::npos) << searches.body;
  // The title is the words again, decoded from the address, with the single space that the
  // encoding left.
  EXPECT_NE(searches.body.find(R"("title":"Märklin & Co+")"), std::string::npos) << searches.body;
  EXPECT_EQ(server_.stop(), 0);
}

TEST_F(SearchWordsServiceTest, ChecksOnlyAKnownSearchAndNeverBesideARefresh) {
  const std::string search = market_.url("/liste?q=lampe&sort=end");
  market_.serve("/liste?q=lampe&sort=end", FakeResponse::html(listing_page({})));
  ASSERT_TRUE(start()) << server_.output();
  ASSERT_EQ(add(R"({"words":"lampe"})").status, 200);

  EXPECT_EQ(check("bob", search).status, 404);
  // A known account with an address it never saved: the same 404 as for an unknown account.
  const HttpReply unknown = check("alice", market_.url("/liste?q=stuhl"));
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, "The account has no such search");
  EXPECT_EQ(server_.post("/api/accounts/alice/searches/check", R"({"words":"lampe"})").status, 400);
  EXPECT_EQ(add(R"({"words":"  "})").status, 400);

  // A refresh of the account that runs already (held here as the update cycle holds it).
  AccountStore& store = server_.service().store();
  // Takes the account's refresh for the test, so the check finds it held and is refused with 409
  // rather than made to wait.
  ASSERT_TRUE(store.try_begin_refresh("alice"));
  const HttpReply busy = check("alice", search);
  // Given back at once, since the check further down needs the account free to get its 200.
  store.abandon_refresh("alice");
  EXPECT_EQ(busy.status, 409) << busy.body;
  // Covers each refused request so far: none of the 404, 400 and 409 answers may have cost the
  // marketplace a fetch.
  EXPECT_EQ(market_.hits("/liste?q=lampe&sort=end"), 0u);

  EXPECT_EQ(check("alice", search).status, 200);
  EXPECT_EQ(market_.hits("/liste?q=lampe&sort=end"), 1u);
  // The finished check has given the account back; otherwise the update cycle could not refresh it
  // again.
  EXPECT_EQ(store.refreshes_running(), 0u);
  EXPECT_EQ(server_.stop(), 0);
}

TEST_F(SearchWordsServiceTest, WithoutTheTemplateOnlyAnAddressMakesASearch) {
  ASSERT_TRUE(start(false)) << server_.output();
  EXPECT_EQ(server_.get("/api/market").body, R"({"search_address":false})");
  const HttpReply words = add(R"({"words":"lampe"})");
  EXPECT_EQ(words.status, 400);
  EXPECT_EQ(words.body, "Words need the setting search_address of [market]; give an address");
  // A full address needs no template, so this way of adding a search works without the setting.
  EXPECT_EQ(add(R"({"search":")" + market_.url("/liste?q=lampe") + R"("})").status, 200);
  EXPECT_EQ(server_.stop(), 0);
}

}  // namespace
}  // namespace bidwatch::test
