/*
 * Drives the account edits (adding and removing a search, dismissing an auction, clearing ended
 * ones) over HTTP-shaped requests and checks the answer, the stored account and the dismissal hook
 * together. Most tests run the routes in-process through one fixture: `reset` puts two known
 * accounts in the store, `edit` posts a body, and the answer is then compared with what the load
 * route gives for the same account. Searches and auctions are compared as short sorted outlines,
 * so the tables of cases stay readable. The last test goes through a started server, where the
 * update cycle has to be over before the edit is made.
 */
#include "server/edit_routes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "records/json_reader.hpp"
#include "support/captured_output.hpp"
#include "support/cycle_service.hpp"
#include "support/in_process_routes.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

// The timestamp is fixed and the description follows from the address, so two auctions built from
// the same arguments compare equal. Tests rely on this when they hold a stored auction against one
// from a fresh `start_account`.
Auction auction(const std::string& url, float price, bool is_price_final) {
  Auction a;
  a.url = url;
  a.price = price;
  a.desc = "Lampe " + url;
  a.is_price_final = is_price_final;
  a.timestamp = 1'700'000'000;
  return a;
}

// Auctions are keyed by their address. `emplace` keeps the first of two with the same address, so
// a list with duplicates gives a smaller query.
Query query(float avg_price, const std::vector<Auction>& auctions) {
  Query q;
  q.avg_price = avg_price;
  for (const Auction& a : auctions) q.auctions.emplace(a.url, a);
  return q;
}

// Two searches, the first with two ended auctions and an open one, the second with one
// ended auction; both with an average of a past refresh.
Account start_account() {
  // The average of the first search is the mean of its three prices: (10 + 15 + 12.5) / 3 = 12.5.
  // Dropping a2 would make the mean 11.25, so an edit that worked the average out anew would show.
  Account account;
  account.queries.emplace("http://m/s",
                          query(12.5f, {auction("a1", 10.0f, true), auction("a2", 15.0f, false),
                                        auction("a3", 12.5f, true)}));
  account.queries.emplace("http://m/t", query(40.0f, {auction("b1", 40.0f, true)}));
  return account;
}

// "search: auction auction; search:", searches and auctions sorted: what an answer holds.
std::string outline(const QueryMap& queries) {
  std::vector<std::string> searches;
  for (const auto& [url, q] : queries) {
    std::vector<std::string> auctions;
    for (const auto& [key, a] : q.auctions) auctions.push_back(key);
    std::sort(auctions.begin(), auctions.end());
    std::string line = url + ":";
    for (const std::string& key : auctions) line += " " + key;
    searches.push_back(line);
  }
  // Both sorts make the outline independent of the order in which the maps are walked.
  std::sort(searches.begin(), searches.end());
  std::string out;
  for (const std::string& line : searches) out += (out.empty() ? "" : "; ") + line;
  return out;
}

// The outline of an answer in the load route's layout, read with the program's own reader.
std::string outline_of_answer(const std::string& body) {
  // The answer is only the searches, so it is wrapped as the `queries` of an account "x" to make a
  // whole account map the reader takes. A body that cannot be read gives a text with the reader's
  // error, which equals no expected outline and so shows the reason in the failed comparison.
  auto map = read_account_map("{\"x\":{\"queries\":" + body + "}}");
  if (!map) return "unreadable: " + map.error().describe();
  return outline(map->at("x").queries);
}

// The outline of `start_account`, and so the expected answer of an edit that is accepted but finds
// nothing to change.
const std::string k_start = "http://m/s: a1 a2 a3; http://m/t: b1";

// Holds the in-process routes and a record of what the dismissal hook was told. A test fills the
// store itself, by `reset` or by `replace_all`, before its first edit.
class EditRoutesTest : public ::testing::Test {
 protected:
  using Dismissal = std::tuple<std::string, std::string, std::vector<std::string>>;

  // The hook records each call in the order it comes. Only the auctions within one call are
  // sorted, so tests can compare them without depending on the order the route passes them in.
  EditRoutesTest()
      : routes_({}, {.access = {},
                     .history = nullptr,
                     .dismiss =
                         [this](const std::string& account, const std::string& search,
                                const std::vector<std::string>& auctions) {
                           std::vector<std::string> sorted = auctions;
                           std::sort(sorted.begin(), sorted.end());
                           dismissed_.emplace_back(account, search, std::move(sorted));
                         },
                     .alerts = nullptr}) {}

  // Both accounts start with the same searches, so a case can change the account without changing
  // the expected outline. The checks of the generation count on a replaced account starting at 0
  // again.
  void reset() {
    routes_.store().replace_all({{"alice", start_account()}, {"Jürgen", start_account()}});
    dismissed_.clear();
  }
  RouteAnswer edit(const std::string& path, const std::string& body) {
    return routes_.post("/api/accounts/" + path, body);
  }
  // The name is the decoded one, and `at` throws for an account the store does not have. The
  // returned pointer keeps that state of the account alive after later edits, so it can serve as
  // the "before" of a comparison.
  std::shared_ptr<const Account> stored(const std::string& name) {
    return routes_.store().snapshot()->at(name).account;
  }

  // Declared before `routes_`, whose hook writes to it: members are destroyed in reverse order, so
  // the record outlives the routes.
  std::vector<Dismissal> dismissed_;
  InProcessRoutes routes_;
};

// One request against freshly reset accounts, with its whole expected outcome. The account stays
// percent-encoded here because it goes into the path as it is.
struct EditCase {
  std::string account;  // the path piece
  std::string route;
  std::string body;
  int status;
  std::string answer;  // 200: the outline of the searches; otherwise the line
  bool put;            // whether the account was put, its generation bumped
};

TEST_F(EditRoutesTest, AnswersEachRequestAndChangesOnlyWhatItNames) {
  // The 17,000 letters alone take the body over the limit of 16384 bytes, though it is well-formed
  // JSON with a proper address, so size is the only ground for refusal.
  const std::string big_body = R"({"search":"http://m/)" + std::string(17'000, 'x') + "\"}";
  const EditCase cases[] = {
      {"alice", "searches", R"({"search":"http://m/new"})", 200, "http://m/new:; " + k_start, true},
      {"alice", "searches", R"({"search":"http://m/s"})", 200, k_start, false},
      {"alice", "searches", "{\"search\":\" http://m/new list\\n\"}", 200,
       "http://m/new%20list:; " + k_start, true},
      {"alice", "searches", R"({"search":"  "})", 400, "The search address is blank", false},
      {"alice", "searches", R"({"search":"m/list"})", 400,
       "The search address is not an http or https address", false},
      {"alice", "searches/remove", R"({"search":"http://m/t"})", 200, "http://m/s: a1 a2 a3", true},
      {"alice", "searches/remove", R"({"search":"http://m/t","note":[1,{}]})", 200,
       "http://m/s: a1 a2 a3", true},
      {"alice", "searches/remove", R"({"search":"http://m/gone"})", 200, k_start, false},
      {"alice", "dismiss", R"({"search":"http://m/s","auction":"a2"})", 200,
       "http://m/s: a1 a3; http://m/t: b1", true},
      {"alice", "dismiss", R"({"search":"http://m/s","auction":"b1"})", 200, k_start, false},
      {"alice", "dismiss", R"({"search":"http://m/gone","auction":"a1"})", 200, k_start, false},
      {"alice", "clear-ended", R"({"search":"http://m/s"})", 200, "http://m/s: a2; http://m/t: b1",
       true},
      {"alice", "clear-ended", R"({"search":"http://m/t"})", 200,
       "http://m/s: a1 a2 a3; http://m/t:", true},
      {"J%C3%BCrgen", "dismiss", R"({"search":"http://m/t","auction":"b1"})", 200,
       "http://m/s: a1 a2 a3; http://m/t:", true},
      {"nobody", "searches", R"({"search":"http://m/new"})", 404, "The account is unknown", false},
      {"nobody", "clear-ended", R"({"search":"http://m/s"})", 404, "The account is unknown", false},
      {"alice", "searches", "", 400, "The body is not JSON: incomplete JSON", false},
      {"alice", "dismiss", R"({"search":"http://m/s")", 400,
       "The body is not JSON: incomplete JSON", false},
      {"alice", "searches", R"({"search":"http://m/new"} x)", 400,
       "The body is not JSON: extra data", false},
      {"alice", "searches", "{\"search\":\"http://m/\xFF\"}", 400,
       "The body is not JSON: syntax error", false},
      {"alice", "searches", R"(["http://m/new"])", 400, "The body is not a JSON object", false},
      {"alice", "searches", R"({})", 400, "The body has no member `search`", false},
      {"alice", "searches/remove", R"({"search":1})", 400, "The member `search` is not a string",
       false},
      {"alice", "dismiss", R"({"search":"http://m/s"})", 400, "The body has no member `auction`",
       false},
      {"alice", "dismiss", R"({"search":"http://m/s","auction":null})", 400,
       "The member `auction` is not a string", false},
      {"alice", "searches", big_body, 413, "The body is over 16384 bytes", false},
      {"alice", "searches", R"({"search":"http://m/a\u0000b"})", 400,
       "The search address holds a control character", false},
      {"alice", "searches", R"({"search":"http://m/a\u001fb"})", 400,
       "The search address holds a control character", false},
      {"alice", "searches", R"({"search":"http://m/a\u007f"})", 400,
       "The search address holds a control character", false},
      {"alice", "searches", R"({"search":"http://m/a\r\nX-Evil: 1"})", 400,
       "The search address holds a control character", false},
  };
  for (const EditCase& c : cases) {
    // The body is cut to 80 characters so that the oversized one does not flood a failure message.
    SCOPED_TRACE(c.account + "/" + c.route + " " + c.body.substr(0, 80));
    reset();
    // The store knows accounts by their decoded names, while the request and the load below use
    // the encoded piece.
    const std::string name = c.account == "J%C3%BCrgen" ? "Jürgen" : c.account;
    const bool known = routes_.store().snapshot()->contains(name);
    const std::shared_ptr<const Account> before = known ? stored(name) : nullptr;

    RouteAnswer reply = edit(c.account + "/" + c.route, c.body);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.content_type, "application/json");
      // The answer must match the load route byte for byte; the outline after it checks that the
      // content is also the expected one.
      EXPECT_EQ(reply.body, routes_.get("/load/" + c.account).body);
      EXPECT_EQ(outline_of_answer(reply.body), c.answer);
    } else {
      EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
      EXPECT_EQ(reply.body, c.answer);
    }
    // A refused edit must not create the account it names.
    if (!known) {
      EXPECT_FALSE(routes_.store().snapshot()->contains(name));
      continue;
    }
    EXPECT_EQ(routes_.store().snapshot()->at(name).generation, c.put ? 1u : 0u);
    if (!c.put) {
      // Compares pointers, not contents: without a put the store must still hold the very same
      // account object, not an equal copy.
      EXPECT_EQ(stored(name), before);
    }
  }
}

// Each refusal carries its code beside the unchanged line; an edit that is done has none.
TEST_F(EditRoutesTest, RefusalsCarryTheirCode) {
  // The 17,000 blanks are both too long and no JSON; the expected code shows that the size is
  // judged before the body is parsed.
  const struct {
    std::string path;
    std::string body;
    std::string code;
  } cases[] = {
      {"alice/searches", R"({"search":"http://m/new"})", ""},
      {"alice/searches", R"({"search":"  "})", "search_blank"},
      {"alice/searches", R"({"search":"m/list"})", "search_not_http"},
      {"alice/searches", R"({"words":"lego"})", "words_not_set_up"},
      {"nobody/searches", R"({"search":"http://m/new"})", "account_unknown"},
      {"alice/searches", "{", "body_not_json"},
      {"alice/searches", "[]", "body_not_object"},
      {"alice/dismiss", R"({"search":"http://m/s"})", "member_missing"},
      {"alice/searches/remove", R"({"search":1})", "member_not_string"},
      {"alice/searches", std::string(17'000, ' '), "body_too_large"},
      {"alice/searches", R"({"search":"http://m/\u0000"})", "search_control"},
  };
  for (const auto& c : cases) {
    reset();
    EXPECT_EQ(error_code_of(edit(c.path, c.body)), c.code) << c.path << " " << c.body.substr(0, 40);
  }
}

// %FF decodes to a single byte that can occur nowhere in UTF-8, so the name fails as text before
// it could match an account.
TEST_F(EditRoutesTest, AccountThatIsNotUtf8IsDeclinedAsLoadDoes) {
  reset();
  RouteAnswer reply;
  CapturedOutput log =
      capture_output([&] { reply = edit("%FF/searches", R"({"search":"http://m/new"})"); });
  EXPECT_EQ(reply.status, 404);
  EXPECT_NE(log.out.find("WARN Path parameter `account` is not valid UTF-8 once decoded: %FF"),
            std::string::npos)
      << log.out;
}

// The edit is a save-side put: the refresh that started before it is dropped.
TEST_F(EditRoutesTest, RefreshInFlightIsDroppedAndTheEditStays) {
  const std::pair<std::string, std::string> edits[] = {
      {"searches", R"({"search":"http://m/new"})"},
      {"searches/remove", R"({"search":"http://m/t"})"},
      {"dismiss", R"({"search":"http://m/s","auction":"a2"})"},
      {"clear-ended", R"({"search":"http://m/s"})"},
  };
  for (const auto& [route, body] : edits) {
    SCOPED_TRACE(route);
    reset();
    AccountStore& store = routes_.store();
    // Taken before the edit, as a refresh would take it. The edit bumps the generation, so
    // `finish_refresh` with this older value must return false.
    const std::uint64_t generation = store.snapshot()->at("alice").generation;
    ASSERT_TRUE(store.try_begin_refresh("alice"));
    RouteAnswer reply = edit("alice/" + route, body);
    ASSERT_EQ(reply.status, 200);
    // The refresh brings back the account as it was before the edit; accepting it would undo the
    // edit without a trace.
    EXPECT_FALSE(store.finish_refresh("alice", start_account(), generation));
    EXPECT_EQ(routes_.get("/load/alice").body, reply.body);
    EXPECT_NE(outline_of_answer(reply.body), k_start);
  }
}

TEST_F(EditRoutesTest, EditKeepsAveragesAndAuctionsItDoesNotName) {
  reset();
  const Account start = start_account();
  ASSERT_EQ(edit("alice/dismiss", R"({"search":"http://m/s","auction":"a2"})").status, 200);
  std::shared_ptr<const Account> after = stored("alice");
  EXPECT_EQ(after->queries.at("http://m/t"), start.queries.at("http://m/t"));
  // Refers into the account that `after` holds now, so it may be used only until `after` is
  // assigned again below.
  const Query& s = after->queries.at("http://m/s");
  EXPECT_EQ(s.avg_price, 12.5f);
  EXPECT_EQ(s.auctions.at("a1"), start.queries.at("http://m/s").auctions.at("a1"));
  EXPECT_EQ(s.auctions.at("a3"), start.queries.at("http://m/s").auctions.at("a3"));

  ASSERT_EQ(edit("alice/searches", R"({"search":"http://m/new"})").status, 200);
  after = stored("alice");
  // A new search starts as a default query, without auctions or an average.
  EXPECT_EQ(after->queries.at("http://m/new"), Query{});
  EXPECT_EQ(after->queries.at("http://m/t"), start.queries.at("http://m/t"));
  EXPECT_EQ(after->queries.at("http://m/s").avg_price, 12.5f);
}

// The same search reaches one account by an edit and another by a save, and both must load as the
// same text.
TEST_F(EditRoutesTest, AddedSearchReadsAsASaveOfANewSearch) {
  routes_.store().replace_all({{"edited", Account{}}});
  RouteAnswer saved;
  (void)capture_output(
      [&] { saved = routes_.post("/save", R"({"saved":{"queries":{"http://m/new":{}}}})"); });
  ASSERT_EQ(saved.status, 200);
  RouteAnswer reply = edit("edited/searches", R"({"search":"http://m/new"})");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, routes_.get("/load/saved").body);
}

TEST_F(EditRoutesTest, HookHearsExactlyTheDroppedAuctions) {
  reset();
  // The requests build on each other, with no reset between them. Of the nine only three drop
  // auctions: the repeated dismissal and the repeated clearing find nothing left, removing or
  // adding a search does not count as a dismissal, and the last two of the kind that fail are a
  // missing member and an unknown account.
  const std::pair<std::string, std::string> requests[] = {
      {"alice/dismiss", R"({"search":"http://m/s","auction":"a2"})"},
      {"alice/dismiss", R"({"search":"http://m/s","auction":"a2"})"},
      {"alice/clear-ended", R"({"search":"http://m/s"})"},
      {"alice/clear-ended", R"({"search":"http://m/s"})"},
      {"alice/searches/remove", R"({"search":"http://m/t"})"},
      {"alice/searches", R"({"search":"http://m/new"})"},
      {"alice/dismiss", R"({"search":"http://m/s"})"},
      {"nobody/clear-ended", R"({"search":"http://m/s"})"},
      {"J%C3%BCrgen/clear-ended", R"({"search":"http://m/t"})"},
  };
  for (const auto& [path, body] : requests) (void)edit(path, body);
  const std::vector<Dismissal> expected = {
      {"alice", "http://m/s", {"a2"}},
      {"alice", "http://m/s", {"a1", "a3"}},
      {"Jürgen", "http://m/t", {"b1"}},
  };
  // Compares the order of the calls too, and the account name as decoded from the path.
  EXPECT_EQ(dismissed_, expected);
}

// 3,000 auctions take more than the 1 MiB a save may bring; an edit's body stays small.
TEST_F(EditRoutesTest, LargeAccountIsEditedWithASmallBody) {
  constexpr int k_auctions = 3000;
  std::vector<Auction> auctions;
  for (int i = 0; i < k_auctions; ++i) {
    Auction a =
        auction("http://m/item/" + std::to_string(i), 1.0f + static_cast<float>(i), i % 2 == 0);
    // 3,000 descriptions of 400 bytes make 1,200,000 bytes, over the 1,048,576 of 1 MiB before
    // anything else is counted.
    a.desc = std::string(400, 'd');
    auctions.push_back(std::move(a));
  }
  Account large;
  large.queries.emplace("http://m/s", query(7.0f, auctions));
  routes_.store().replace_all({{"large", std::move(large)}});
  ASSERT_GT(routes_.get("/load/large").body.size(), Settings{}.json_limit);

  const auto start = std::chrono::steady_clock::now();
  RouteAnswer dismissed =
      edit("large/dismiss", R"({"search":"http://m/s","auction":"http://m/item/1"})");
  RouteAnswer cleared = edit("large/clear-ended", R"({"search":"http://m/s"})");
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(dismissed.status, 200);
  ASSERT_EQ(cleared.status, 200);
  // Odd numbers are open, so 1,500 of the 3,000 outlast the clearing. Item 1 is one of these and
  // was dismissed before it, which leaves 1,499.
  EXPECT_EQ(stored("large")->queries.at("http://m/s").auctions.size(),
            std::size_t{k_auctions / 2 - 1});
  EXPECT_EQ(cleared.body, routes_.get("/load/large").body);
  EXPECT_LT(took, std::chrono::seconds(5));
}

// Through the real server: a body over the edits' limit is cut there and answered 413.
TEST(EditRoutesServerTest, EditsAnAccountOfTheFileAndRefusesALongBody) {
  TestService server;
  // Written before the start, so that the server reads the account from the file.
  write_file(server.dir().file("accounts.json"), R"({"alice":{"queries":{}}})");
  // The first cycle over before the edit, the next an hour away: a refresh of the new search
  // (its listing unreachable) would change its average under the comparisons below.
  ServiceSeams seams;
  seams.cycle_pause = std::chrono::hours(1);
  ASSERT_TRUE(server.start({}, seams));
  ASSERT_TRUE(server.wait_for_output(">>> Done.\n")) << server.output();
  ASSERT_TRUE(wait_for_refreshes(server.service()));
  HttpReply added =
      server.post("/api/accounts/alice/searches", R"({"search":"http://127.0.0.1:9/list?q=a b"})");
  EXPECT_EQ(added.status, 200);
  // The blank in the address comes back as %20, and the average is still 0.0 because no refresh
  // has touched the new search.
  EXPECT_EQ(added.body, R"({"http://127.0.0.1:9/list?q=a%20b":{"auctions":{},"avg_price":0.0}})");
  EXPECT_EQ(server.get("/load/alice").body, added.body);

  const std::string long_body = R"({"search":"http://m/)" + std::string(40'000, 'x') + "\"}";
  HttpReply refused = server.post("/api/accounts/alice/searches", long_body);
  EXPECT_EQ(refused.status, 413);
  EXPECT_EQ(refused.body, "The body is over 16384 bytes");
  // The refused body must leave the account as the first edit made it.
  EXPECT_EQ(server.get("/load/alice").body, added.body);
}

}  // namespace
}  // namespace bidwatch::test
