/*
 * Sends requests to the history routes in-process and compares the status, the body and the error
 * code with hand-written text. The fixture's set-up fills the store, runs one refresh against a
 * fake marketplace and flushes the history, so its tests begin from the same record. Expected JSON
 * is put together from string constants and small helpers, so field order and number format count.
 * The large request table runs top to bottom on one history, and its rows see what earlier rows
 * changed. Later tests replace the store's accounts, compare the edit and save routes with the
 * history's state, or use routes that have no history.
 */
#include "server/history_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/history_routes_fixture.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

// The expected JSON repeats this value as a literal: checked, first_seen and last_seen are
// 1700000000, and the ended auction's end is 1700000000 - 60 = 1699999940. Change them together.
constexpr std::int64_t k_now = 1'700'000'000;
// The query decodes to "alte münze", which the answers show as the title once the search has no
// name.
const std::string k_coins = "http://m/list?q=alte+m%C3%BCnze";
const std::string k_other = "http://m/other";

Auction listed(const std::string& url, float price, std::int64_t end) {
  Auction auction;
  auction.url = url;
  auction.desc = "Tisch " + url.substr(url.rfind('/') + 1);
  auction.price = price;
  auction.timestamp = end;
  return auction;
}

// The routes on a history that saw one refresh of "alice": in the coins search an auction
// that ended at 5.0 and an open one at 7.0 (dismissed), the other search never checked.
class HistoryRoutesTest : public test::HistoryRoutesFixture {
 protected:
  HistoryRoutesTest() : HistoryRoutesFixture(k_now) {}

  void SetUp() override {
    // A fatal assertion inside open_routes() returns from that function alone. This macro makes
    // set-up stop as well, before the lines below dereference routes_ and history_.
    ASSERT_NO_FATAL_FAILURE(open_routes());

    // Both searches start empty, so what the history knows comes from the refresh below. The
    // account "bob" has no searches, which the table uses to expect "{}".
    Account alice{{{k_coins, Query{}}, {k_other, Query{}}}};
    routes_->store().replace_all({{"alice", alice}, {"bob", Account{}}});
    const AuctionMap coins = {{"http://m/item/a", listed("http://m/item/a", 5.0f, k_now - 60)},
                              {"http://m/item/b", listed("http://m/item/b", 7.0f, k_now + 60)}};
    // The first callable answers for a search's address and the second completes a single auction.
    // A search other than the coins one gets an empty ListingFetch without a check, which is why
    // its health is null in k_other_search.
    Marketplace market{[&](const std::string& url) {
                         if (url != k_coins) return ListingFetch();
                         // The check's 200, 2 and two true values come back in k_health as status,
                         // rows, market_host and listing. The 2 matches the two auctions in the
                         // map.
                         return ListingFetch(coins, ListingCheck{200, "", 2, true, true});
                       },
                       [](Auction& auction) {
                         // Auction a ended 60 s before k_now and becomes final, b ends 60 s after
                         // it and does not. That leaves one sale at 5.0 for k_sold.
                         auction.is_price_final = auction.timestamp < k_now;
                         return PageAnswer{};
                       }};
    (void)history_->refresh("alice", alice, market);
    // This call and the next give the first searches answer its "dismissed":1 and its name.
    // Auction b is the open one, so the sale figures stay those of a.
    history_->dismiss("alice", k_coins, {"http://m/item/b"});
    history_->set_search_name("alice", k_coins, "M\u00FCnzen");
    // Requests start only after the history reports a flush within ten seconds; otherwise set-up
    // ends here as a failure.
    ASSERT_TRUE(history_->flush(10s));
  }
};

// With one sale at 5.0, the median, both quartiles and both extremes are that same price, in the
// 30 and the 90 entry alike.
const std::string k_sold =
    R"({"30":{"count":1,"median":5.0,"p25":5.0,"p75":5.0,"min":5.0,"max":5.0},)"
    R"("90":{"count":1,"median":5.0,"p25":5.0,"p75":5.0,"min":5.0,"max":5.0}})";
// Without sales the prices are null rather than 0, so that an empty result cannot be read as a
// price of nothing.
const std::string k_none_sold =
    R"({"30":{"count":0,"median":null,"p25":null,"p75":null,"min":null,"max":null},)"
    R"("90":{"count":0,"median":null,"p25":null,"p75":null,"min":null,"max":null}})";
const std::string k_health =
    R"({"checked":1700000000,"status":200,"error":null,"rows":2,"market_host":true,"listing":true})";
// The title falls back to the address because this one has no search words. The string is joined
// at start-up from k_none_sold, so that constant has to stay defined above it.
const std::string k_other_search =
    R"("http://m/other":{"name":null,"title":"http://m/other","health":null,"dismissed":0,)"
    R"("interval":"every_cycle","sold":)" +
    k_none_sold + R"(,"expected":{},"bids":{},"wait":null})";

// The name is inserted as raw JSON, so callers pass null or a text with its own quotes. The title
// is quoted here, so it comes without them.
std::string coins_search(const std::string& name, const std::string& title, int dismissed,
                         const std::string& interval = "every_cycle") {
  return R"({"http://m/list?q=alte+m%C3%BCnze":{"name":)" + name + R"(,"title":")" + title +
         R"(","health":)" + k_health + R"(,"dismissed":)" + std::to_string(dismissed) +
         R"(,"interval":")" + interval + R"(","sold":)" + k_sold +
         R"(,"expected":{},"bids":{},"wait":null},)" + k_other_search + "}";
}

// The closing newline is part of the answer and is compared too. It stands in an ordinary literal
// because a raw string would keep the backslash and the n.
const std::string k_interval_body =
    R"(Expected {"search": "<search address>", "interval": "every_cycle", "5m", "15m", "60m" )"
    R"(or "paused"})"
    "\n";

// The code a refusal's line goes with.
std::string refusal_code(const std::string& line) {
  // The question mark matters: the refusals about a request body also begin with "Expected", but
  // go on with a brace.
  if (line.starts_with("Expected ?auction")) return "auction_missing";
  if (line.starts_with("Unknown interval")) return "interval_unknown";
  if (line == k_interval_body) return "interval_body";
  // The quoted word tells the search-name refusal from the undismiss one, which names "auction"
  // instead. Anything unmatched falls through to undismiss_body, so a new kind of refusal needs
  // its own branch above.
  if (line.find("\"name\"") != std::string::npos) return "name_body";
  return "undismiss_body";
}

// Nothing is escaped, so the arguments must not contain quotes or backslashes.
std::string interval_body(const std::string& search, const std::string& interval) {
  return R"({"search":")" + search + R"(","interval":")" + interval + R"("})";
}

// The bid counts the marketplace showed are in the searches' answer, not in /load.
TEST_F(HistoryRoutesTest, BidCountsOfTheStoreAreTold) {
  // The set-up's refresh did not list this auction, and no refresh follows the replacement of the
  // store. The count of 4 can therefore come only from the stored account.
  Auction shown = listed("http://m/item/c", 9.0f, k_now + 600);
  shown.bids = 4;
  Account alice{{{k_coins, Query{{{shown.url, shown}}, 9.0f}}}};
  routes_->store().replace_all({{"alice", alice}});
  const auto answer = routes_->get("/api/accounts/alice/searches");
  EXPECT_NE(answer.body.find(R"("bids":{"http://m/item/c":4})"), std::string::npos) << answer.body;
  EXPECT_EQ(routes_->get("/load/alice").body.find("bids"), std::string::npos);
}

TEST_F(HistoryRoutesTest, RequestsAnswerAsTheHistoryKnows) {
  const std::string searches = "/api/accounts/alice/searches";
  const std::string interval = "/api/accounts/alice/searches/interval";
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string answer;  // the whole body; for 404 and 500 not compared
  };
  // The order of rows is part of the test. Setting the name to null makes the next answer use the
  // search words as title, and undismissing b takes the count from 1 to 0. The interval goes to
  // 15m, then to paused; the refused requests after that are followed by a GET that still expects
  // paused, which shows they changed nothing. The last PUT brings back every_cycle. A row inserted
  // in between may change what the later searches answers must say.
  const Case cases[] = {
      {"GET", searches, "", 200, coins_search("\"M\u00FCnzen\"", "M\u00FCnzen", 1)},
      {"GET", "/api/accounts/bob/searches", "", 200, "{}"},
      {"GET", "/api/accounts/nobody/searches", "", 404, ""},
      {"GET", "/api/accounts/%FF/searches", "", 404, ""},
      {"GET", "/api/accounts/alice/history?auction=http%3A%2F%2Fm%2Fitem%2Fa", "", 200,
       R"({"auction":"http://m/item/a","description":"Tisch a","first_seen":1700000000,)"
       R"("last_seen":1700000000,"end":1699999940,"final_price":5.0,"prices":[[1700000000,5.0]]})"},
      {"GET", "/api/accounts/alice/history?auction=http://m/item/a&search=http://m/other", "", 404,
       ""},
      {"GET", "/api/accounts/alice/history?auction=http://m/item/none", "", 404, ""},
      {"GET", "/api/accounts/alice/history", "", 400, "Expected ?auction=<auction address>\n"},
      {"PUT", "/api/accounts/alice/search-name", R"({"search":")" + k_coins + R"(","name":null})",
       204, ""},
      {"GET", searches, "", 200, coins_search("null", "alte m\u00FCnze", 1)},
      {"PUT", "/api/accounts/alice/search-name", R"({"search":"http://m/nowhere","name":"x"})", 404,
       ""},
      {"PUT", "/api/accounts/alice/search-name", R"({"search":"http://m/other","name":5})", 400,
       "Expected {\"search\": \"<search address>\", \"name\": \"<name>\" or null}\n"},
      {"PUT", "/api/accounts/alice/search-name", "not json", 400,
       "Expected {\"search\": \"<search address>\", \"name\": \"<name>\" or null}\n"},
      {"POST", "/api/accounts/alice/undismiss",
       R"({"search":")" + k_coins + R"(","auction":"http://m/item/b"})", 204, ""},
      {"GET", searches, "", 200, coins_search("null", "alte m\u00FCnze", 0)},
      {"POST", "/api/accounts/alice/undismiss", R"({"search":"x"})", 400,
       "Expected {\"search\": \"<search address>\", \"auction\": \"<auction address>\"}\n"},
      {"POST", "/api/accounts/nobody/undismiss", R"({"search":"x","auction":"y"})", 404, ""},
      {"PUT", interval, interval_body(k_coins, "15m"), 204, ""},
      {"GET", searches, "", 200, coins_search("null", "alte m\u00FCnze", 0, "15m")},
      {"PUT", interval, interval_body(k_coins, "paused"), 204, ""},
      {"GET", searches, "", 200, coins_search("null", "alte m\u00FCnze", 0, "paused")},
      {"PUT", interval, interval_body(k_coins, "10m"), 400,
       "Unknown interval \"10m\": expected every_cycle, 5m, 15m, 60m or paused\n"},
      {"PUT", interval, interval_body(k_coins, "Paused"), 400,
       "Unknown interval \"Paused\": expected every_cycle, 5m, 15m, 60m or paused\n"},
      {"PUT", interval, R"({"search":")" + k_coins + R"(","interval":5})", 400, k_interval_body},
      {"PUT", interval, R"({"search":")" + k_coins + R"("})", 400, k_interval_body},
      {"PUT", interval, R"({"interval":"5m"})", 400, k_interval_body},
      {"PUT", interval, "not json", 400, k_interval_body},
      {"PUT", interval, interval_body("http://m/nowhere", "5m"), 404, ""},
      {"PUT", "/api/accounts/nobody/searches/interval", interval_body(k_coins, "5m"), 404, ""},
      {"POST", interval, interval_body(k_coins, "5m"), 404, ""},
      {"GET", searches, "", 200, coins_search("null", "alte m\u00FCnze", 0, "paused")},
      {"PUT", interval, interval_body(k_coins, "every_cycle"), 204, ""},
      {"GET", searches, "", 200, coins_search("null", "alte m\u00FCnze", 0)},
  };
  // The checks do not end the loop, so one request that fails to take effect can make later rows
  // fail as well. Start with the first failure reported.
  for (const Case& c : cases) {
    const test::RouteAnswer answer = routes_->request(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
    if (c.status != 404) {
      EXPECT_EQ(answer.body, c.answer) << c.method << " " << c.target << " " << c.body;
    }
    // A refusal is checked twice: its text against the row above, and its error code against the
    // one that belongs to that text.
    if (c.status == 400) {
      EXPECT_EQ(test::error_code_of(answer), refusal_code(c.answer)) << c.target << " " << c.body;
    }
    if (c.status == 200) {
      EXPECT_EQ(answer.content_type, "application/json") << c.target;
    }
  }
}

// The edit route's drop goes to the history before the account is put: the next refresh
// leaves the auction out of the listing, until it is undismissed.
TEST_F(HistoryRoutesTest, AuctionDroppedByAnEditStaysAwayUntilUndismissed) {
  const std::string url = "http://m/item/a";
  // The marketplace offers this same auction at every refresh, so its absence afterwards must come
  // from the history.
  const AuctionMap listing = {{url, listed(url, 5.0f, k_now + 600)}};
  Marketplace market{[&](const std::string&) { return ListingFetch(listing, std::nullopt); },
                     [](Auction&) { return PageAnswer{}; }};
  routes_->store().replace_all({{"alice", Account{{{k_coins, Query{listing, 5.0f}}}}}});
  auto auctions_after_refresh = [&] {
    // The refresh works on a copy of the stored account and its result is only counted, not put
    // back. The second count therefore finds the auction through the listing and not through a
    // leftover of the first.
    Account account = *routes_->store().snapshot()->at("alice").account;
    return history_->refresh("alice", account, market).queries.at(k_coins).auctions.size();
  };
  // Both routes take the same body, but the edit route answers 200 and the undismiss route 204.
  const std::string body = R"({"search":")" + k_coins + R"(","auction":")" + url + R"("})";

  ASSERT_EQ(routes_->post("/api/accounts/alice/dismiss", body).status, 200);
  EXPECT_TRUE(history_->dismissed("alice")[k_coins].contains(url));
  EXPECT_EQ(auctions_after_refresh(), 0u);
  ASSERT_EQ(routes_->post("/api/accounts/alice/undismiss", body).status, 204);
  EXPECT_EQ(auctions_after_refresh(), 1u);
}

// A search that an edit or a save adds to the account starts at every cycle, whatever was
// set for that address before it was removed; a save that keeps a search keeps its interval.
TEST_F(HistoryRoutesTest, SearchAddedAgainStartsAtEveryCycle) {
  const std::string interval = "/api/accounts/alice/searches/interval";
  // Asks the schedule directly, which also works while the account does not have the search.
  auto interval_of = [&](const std::string& search) {
    return std::string(interval_name(history_->schedule().interval("alice", search)));
  };
  // A save replaces the account's searches with the ones given, so leaving one out removes it.
  auto saved = [&](const std::vector<std::string>& searches) {
    std::string body = R"({"alice":{"queries":{)";
    for (const std::string& search : searches) {
      // The text ends in an opening brace before the first search and in a closing one after each
      // search, so a comma goes in from the second search on.
      if (body.back() == '}') body += ',';
      body += '"' + search + R"(":{"auctions":{}})";
    }
    return routes_->post("/save", body + "}}}").status;
  };
  const std::string search_body = R"({"search":")" + k_other + R"("})";

  ASSERT_EQ(routes_->request("PUT", interval, interval_body(k_other, "paused")).status, 204);
  ASSERT_EQ(routes_->post("/api/accounts/alice/searches/remove", search_body).status, 200);
  EXPECT_EQ(interval_of(k_other), "paused") << "a removal leaves the interval alone";
  ASSERT_EQ(routes_->post("/api/accounts/alice/searches", search_body).status, 200);
  EXPECT_EQ(interval_of(k_other), "every_cycle");

  // The same rule through /save: both searches are kept first, then k_other is left out and added
  // again. It loses its 60m, while k_coins is in all three saves and keeps 5m.
  ASSERT_EQ(routes_->request("PUT", interval, interval_body(k_other, "60m")).status, 204);
  ASSERT_EQ(routes_->request("PUT", interval, interval_body(k_coins, "5m")).status, 204);
  ASSERT_EQ(saved({k_coins, k_other}), 200);
  EXPECT_EQ(interval_of(k_other), "60m");
  ASSERT_EQ(saved({k_coins}), 200);
  ASSERT_EQ(saved({k_coins, k_other}), 200);
  EXPECT_EQ(interval_of(k_other), "every_cycle");
  EXPECT_EQ(interval_of(k_coins), "5m");
  ASSERT_EQ(routes_->request("PUT", interval, interval_body(k_other, "15m")).status, 204);
  ASSERT_EQ(routes_->post("/api/accounts/alice/searches", search_body).status, 200);
  EXPECT_EQ(interval_of(k_other), "15m") << "adding a search the account has changes nothing";
}

TEST_F(HistoryRoutesTest, WithoutAHistoryThePathsAreUnknown) {
  test::InProcessRoutes plain;
  plain.store().replace_all({{"alice", Account{{{k_coins, Query{}}}}}});
  EXPECT_EQ(plain.get("/api/accounts/alice/searches").status, 404);
  // Even an incomplete body gets 404 instead of the 400 of a body refusal, so the path itself is
  // unknown here.
  EXPECT_EQ(plain.request("PUT", "/api/accounts/alice/search-name", "{}").status, 404);
  EXPECT_EQ(
      plain
          .request("PUT", "/api/accounts/alice/searches/interval", interval_body(k_coins, "paused"))
          .status,
      404);
  // The fixture's routes do know this path, so the 404s above come from the lack of a history and
  // not from a wrong address.
  EXPECT_EQ(routes_->get("/api/accounts/alice/searches").status, 200);
}

// The words are found after another parameter and end at the fragment; "+" becomes a space and
// %C3%BC becomes "ü". An empty or absent q gives the whole address.
TEST(SearchTitleTest, WordsOfTheSearchElseTheAddress) {
  EXPECT_EQ(search_title("http://m/list?cat=2&q=alte+m%C3%BCnze#top"), "alte m\u00FCnze");
  EXPECT_EQ(search_title("http://m/list?q="), "http://m/list?q=");
  EXPECT_EQ(search_title("http://m/list"), "http://m/list");
}

}  // namespace
}  // namespace bidwatch
