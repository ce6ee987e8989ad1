/*
 * Sends watchlist requests to in-process routes and compares status, body and error code with what
 * each request should give. The fixture opens the routes and fills their store with two accounts
 * before each test; the helpers below build the request bodies and the expected listings. Entries
 * are kept apart from the accounts in the store, so one test replaces the accounts and reopens the
 * routes to see what stays. Requests within a test build on one another, so their order matters.
 */
#include "server/watch_routes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/history_routes_fixture.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

// Handed to the fixture, and expected again as the "set" value in listed(), so the two must change
// together.
constexpr std::int64_t k_now = 1'700'000'000;
const std::string k_bikes = "http://m/list?q=rennrad";
const std::string k_lens = "http://m/item/lens";
const std::string k_route = "/api/accounts/alice/watchlist";
// The line end stands in an ordinary literal because \n inside a raw string would stay two
// characters.
const std::string k_shape =
    R"(Expected {"auction": "<auction address>", "starred": true or false, )"
    R"("note": "<text>" or null, "max_price": <euros> or null})"
    "\n";
const std::string k_bad_price =
    "The max_price is a number of euros from 0 to 1000000000, or null\n";

// "alice" holds one auction in her one search; "bob" holds none.
class WatchRoutesTest : public test::HistoryRoutesFixture {
 protected:
  WatchRoutesTest() : HistoryRoutesFixture(k_now) {}

  void SetUp() override {
    // A failure in open_routes() ends SetUp here, before routes_ is used below.
    ASSERT_NO_FATAL_FAILURE(open_routes());
    Auction lens;
    lens.url = k_lens;
    lens.desc = "Objektiv 50 mm";
    lens.price = 40.0f;
    Account alice{{{k_bikes, Query{{{k_lens, lens}}, 40.0f}}}};
    routes_->store().replace_all({{"alice", alice}, {"bob", Account{}}});
  }
};

std::string entry(const std::string& members) {
  return R"({"auction":")" + k_lens + R"(")" + members + "}";
}

// The arguments are pasted in as JSON text, so a note carries its own quotes and an empty note is
// passed as two quote characters.
std::string listed(const std::string& starred, const std::string& note, const std::string& limit) {
  return R"({"http://m/item/lens":{"starred":)" + starred + R"(,"note":)" + note +
         R"(,"max_price":)" + limit + R"(,"set":1700000000}})";
}

// The rows run in order against one store, and a PUT changes just the members it names: the star
// set first is still there after the note and price are sent. The GET after the six refused bodies
// shows that none was applied in part, not even the valid note "x" beside a bad "starred". With
// the star already off, clearing note and price leaves nothing to keep, so the listing is empty
// again.
TEST_F(WatchRoutesTest, EntriesAreSetChangedAndClearedAsTheBodiesSay) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    int status;
    std::string answer;  // the whole body; for 404 not compared
  };
  const std::string long_note(501, 'x');
  // 500 characters of two bytes each are within the bound.
  std::string umlauts;
  for (int i = 0; i < 500; ++i) umlauts += "\u00E4";
  const Case cases[] = {
      {"GET", k_route, "", 200, "{}"},
      {"PUT", k_route, entry(R"(,"starred":true)"), 204, ""},
      {"GET", k_route, "", 200, listed("true", R"("")", "null")},
      {"PUT", k_route, entry(R"(,"note":"Nur mit Deckel","max_price":42.5)"), 204, ""},
      {"GET", k_route, "", 200, listed("true", R"("Nur mit Deckel")", "42.5")},
      {"PUT", k_route, entry(R"(,"max_price":60)"), 204, ""},
      {"GET", k_route, "", 200, listed("true", R"("Nur mit Deckel")", "60.0")},
      {"PUT", k_route, entry(R"(,"starred":false)"), 204, ""},
      {"GET", k_route, "", 200, listed("false", R"("Nur mit Deckel")", "60.0")},
      {"PUT", k_route, entry(R"(,"note":"x","starred":"yes")"), 400, k_shape},
      {"PUT", k_route, entry(R"(,"note":5)"), 400, k_shape},
      {"PUT", k_route, entry(R"(,"note":")" + long_note + "\""), 400,
       "The note is longer than 500 characters\n"},
      {"PUT", k_route, entry(R"(,"max_price":-1)"), 400, k_bad_price},
      {"PUT", k_route, entry(R"(,"max_price":"42")"), 400, k_bad_price},
      {"PUT", k_route, entry(R"(,"max_price":2e9)"), 400, k_bad_price},
      {"GET", k_route, "", 200, listed("false", R"("Nur mit Deckel")", "60.0")},
      {"PUT", k_route, entry(R"(,"note":")" + umlauts + "\""), 204, ""},
      {"PUT", k_route, entry(R"(,"note":null,"max_price":null)"), 204, ""},
      {"GET", k_route, "", 200, "{}"},
      {"PUT", k_route, R"({"starred":true})", 400, k_shape},
      {"PUT", k_route, R"({"auction":"","starred":true})", 400, k_shape},
      {"PUT", k_route, "not json", 400, k_shape},
      {"PUT", k_route, "[1]", 400, k_shape},
      {"PUT", k_route, R"({"auction":"http://m/item/none","starred":true})", 404, ""},
      {"PUT", "/api/accounts/bob/watchlist", entry(R"(,"starred":true)"), 404, ""},
      {"PUT", "/api/accounts/nobody/watchlist", entry(R"(,"starred":true)"), 404, ""},
      {"GET", "/api/accounts/nobody/watchlist", "", 404, ""},
      {"GET", "/api/accounts/%FF/watchlist", "", 404, ""},
      {"POST", k_route, entry(R"(,"starred":true)"), 404, ""},
      {"GET", "/api/accounts/bob/watchlist", "", 200, "{}"},
  };
  for (const Case& c : cases) {
    const test::RouteAnswer answer = routes_->request(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
    if (c.status != 404) {
      EXPECT_EQ(answer.body, c.answer) << c.method << " " << c.target << " " << c.body;
    }
    if (c.status == 400) {
      // The code follows from the expected text. Any other 400 text counts as a note that is too
      // long, so a new kind of refusal needs its own branch here.
      const std::string code = c.answer == k_shape       ? "watch_body"
                               : c.answer == k_bad_price ? "max_price_invalid"
                                                         : "note_too_long";
      EXPECT_EQ(test::error_code_of(answer), code) << c.target << " " << c.body;
    }
  }
}

// What an account watches is kept in bidwatch.db: a new start reads it again, also for an
// auction that has left every search since.
TEST_F(WatchRoutesTest, EntriesOutliveARestartAndTheirAuction) {
  ASSERT_EQ(routes_->request("PUT", k_route, entry(R"(,"starred":true,"max_price":12.5)")).status,
            204);
  // Closed before the routes open again, so that the second start has to read the entry from the
  // database.
  ASSERT_TRUE(history_->close(10s));
  ASSERT_NO_FATAL_FAILURE(open_routes());
  routes_->store().replace_all({{"alice", Account{}}});
  EXPECT_EQ(routes_->request("GET", k_route, "").body, listed("true", R"("")", "12.5"));
  // Accepted although no search holds the auction now: an entry that exists can still be changed,
  // whereas an unknown auction without one gets 404 in the table above.
  EXPECT_EQ(routes_->request("PUT", k_route, entry(R"(,"starred":false,"max_price":null)")).status,
            204);
  EXPECT_EQ(routes_->request("GET", k_route, "").body, "{}");
}

}  // namespace
}  // namespace bidwatch
