/*
 * Checks that accounts posted to /save come back from /load, and that rejected, cut or concurrent
 * saves leave the store consistent. accounts_body builds the JSON of a save, the routes answer it,
 * and read_queries turns the answer of a load back into a map to compare. Tests on the fixture and
 * on InProcessRoutes call the routes directly, with a store for each test; those with a
 * TestService send requests over one kept connection. Logged warnings and errors are read from
 * captured standard output, the trace of saved records from standard error.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "support/captured_output.hpp"
#include "support/in_process_routes.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

// The saved searches of a load answer, read back with the program's own reader.
std::optional<QueryMap> read_queries(const std::string& body) {
  // The reader wants a whole account map, so the answer is wrapped as the queries of a single
  // account: a body of {} is parsed as {"x":{"queries":{}}}.
  auto map = read_account_map("{\"x\":{\"queries\":" + body + "}}");
  if (!map) return std::nullopt;
  return map->at("x").queries;
}

// One account of a save body: its name, its listing addresses and, when `desc` is given,
// one auction per listing with that description.
struct SavedAccount {
  // Leaving out the description gives listings with no auctions, since accounts_body writes an
  // auction when the description is not empty.
  SavedAccount(std::string n, std::vector<std::string> q, std::string d = "")
      : name(std::move(n)), queries(std::move(q)), desc(std::move(d)) {}
  std::string name;
  std::vector<std::string> queries;
  std::string desc;
};

// Nothing is escaped here, so the text must already be valid inside a JSON string. Tests use this
// to put escapes such as \n into a body by hand.
void append_string(std::string& out, const std::string& text) {
  out.append("\"").append(text).append("\"");
}

// Accounts are written in the order given and equal names are kept, so a body can hold the same
// key twice. Each listing says avg_price 5.0, which lets a test see that the value is not taken
// over.
std::string accounts_body(const std::vector<SavedAccount>& accounts) {
  std::string out = "{";
  for (const SavedAccount& account : accounts) {
    // The text starts as a single brace, so a size above 1 means that an account is already
    // written and a comma is due.
    if (out.size() > 1) out.append(",");
    append_string(out, account.name);
    out.append(":{\"queries\":{");
    for (std::size_t i = 0; i < account.queries.size(); ++i) {
      if (i > 0) out.append(",");
      append_string(out, account.queries[i]);
      out.append(":{\"avg_price\":5.0,\"auctions\":{");
      if (!account.desc.empty()) {
        append_string(out, std::string("http://m/a").append(std::to_string(i)));
        out.append(":{\"price\":1.5,\"desc\":");
        append_string(out, account.desc);
        out.append(",\"gcal\":\"g\",\"thumb\":\"t\",\"remaining\":7,\"url\":\"u\",")
            .append("\"timestamp\":9,\"is_price_final\":true}");
      }
      out.append("}}");
    }
    out.append("}}");
  }
  return out.append("}");
}

// The end of a long log, where the latest lines are.
std::string last_lines(const std::string& log) {
  // A log of 5000 bytes is returned from offset 2000 on; one of up to 3000 bytes is returned
  // whole.
  return log.size() <= 3000 ? log : log.substr(log.size() - 3000);
}

// The routes on a store of the test's own, called in this process.
class LoadSaveTest : public ::testing::Test {
 protected:
  RouteAnswer save(const std::string& body) { return routes_.post("/save", body); }
  // The name goes into the path as it stands, so callers percent-encode it themselves. When the
  // answer cannot be read, the failure is recorded and an empty map returned, so the caller goes
  // on without touching an empty optional.
  QueryMap loaded(const std::string& encoded_name) {
    RouteAnswer reply = routes_.get("/load/" + encoded_name);
    // These are EXPECT checks because a fatal ASSERT can't be used in a function that returns a
    // value.
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.content_type, "application/json");
    auto queries = read_queries(reply.body);
    EXPECT_TRUE(queries.has_value()) << reply.body;
    return queries.value_or(QueryMap{});
  }

  // GoogleTest builds a new fixture object for each test, so no account saved by one test is seen
  // by another.
  InProcessRoutes routes_;
};

TEST_F(LoadSaveTest, SavedAccountLoadsBackWithAveragePriceZero) {
  // As a raw string this holds the JSON escapes themselves, backslashes included. The reader must
  // turn them into quotes, one backslash and a line break, as compared below.
  const std::string desc = R"(say \"hi\" \\ then\nmore)";
  RouteAnswer reply = save(accounts_body({{"bob", {"http://m/q1", "http://m/q2"}, desc}}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
  EXPECT_EQ(reply.body, "Inserted");

  QueryMap queries = loaded("bob");
  ASSERT_EQ(queries.size(), 2u);
  for (const auto& [url, query] : queries) {
    // The body said 5.0 for both listings, so zero shows that the sent average was dropped.
    EXPECT_EQ(query.avg_price, 0.0f) << url;
    ASSERT_EQ(query.auctions.size(), 1u);
    const Auction& a = query.auctions.begin()->second;
    EXPECT_EQ(a.desc, "say \"hi\" \\ then\nmore");
    // 1.5 has an exact binary form, so comparing floats for equality is sound here.
    EXPECT_EQ(a.price, 1.5f);
    EXPECT_EQ(a.remaining, 7);
    EXPECT_TRUE(a.is_price_final);
  }
  // A second account is needed for the whitespace check: its texts hold no blanks, so one found in
  // the answer could come only from the encoder's layout. The description saved for bob has spaces
  // of its own.
  ASSERT_EQ(save(accounts_body({{"tight", {"http://m/q1", "http://m/q2"}, "lamp"}})).status, 200);
  std::string body = routes_.get("/load/tight").body;
  EXPECT_EQ(body.find_first_of(" \n\t\r"), std::string::npos) << body;
}

TEST_F(LoadSaveTest, SaveReplacesWholeAccountsAndLeavesOthers) {
  ASSERT_EQ(save(accounts_body({{"alice", {"q1", "q2", "q3"}}, {"carol", {"c1"}}})).status, 200);
  // The second save names alice alone. Her three listings must give way to the one sent, not be
  // merged with it, while carol, absent from this body, keeps hers.
  ASSERT_EQ(save(accounts_body({{"alice", {"only"}}})).status, 200);
  QueryMap alice = loaded("alice");
  ASSERT_EQ(alice.size(), 1u);
  EXPECT_TRUE(alice.contains("only"));
  EXPECT_EQ(loaded("carol").size(), 1u);

  // With the same key twice in one body, the later account wins outright: the result has one
  // listing, not two.
  ASSERT_EQ(save(accounts_body({{"dup", {"first"}}, {"dup", {"second"}}})).status, 200);
  QueryMap dup = loaded("dup");
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_TRUE(dup.contains("second"));

  EXPECT_EQ(save(R"({"empty":{"queries":{}}})").status, 200);
  // An account saved without listings and a name that was never saved give the same answer, so a
  // load does not tell them apart.
  EXPECT_EQ(routes_.get("/load/empty").body, "{}");
  EXPECT_EQ(routes_.get("/load/nobody").body, "{}");
}

// The body a load answers in process, as the route gives it: null when it is no shared one.
SharedBody shared_load_body(InProcessRoutes& routes, const std::string& name) {
  // The reply callback does nothing because a load is expected to answer at once. A deferred
  // outcome holds no Response, so it would end as null below.
  RouteOutcome outcome = routes.dispatch("GET", "/load/" + name, [](Response) {});
  auto* response = std::get_if<Response>(&outcome);
  if (response == nullptr) return nullptr;
  auto* body = std::get_if<SharedBody>(&response->body);
  return body == nullptr ? nullptr : *body;
}

// The load body is encoded once per put of the account and shared by the loads between;
// it holds the very bytes the account encodes to, and every kind of put changes it.
TEST_F(LoadSaveTest, LoadBodyIsSharedUntilTheAccountIsPutAgain) {
  AccountStore& store = routes_.store();
  // Encodes from the store's present state at each call, so it follows the puts made below. The
  // account must exist, as the result of find is used unchecked.
  auto encoded = [&] { return to_compact_json(store.find("alice")->account->queries); };
  ASSERT_EQ(save(accounts_body({{"alice", {"http://m/q1", "http://m/q2"}, "lamp"}})).status, 200);
  SharedBody first = shared_load_body(routes_, "alice");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, encoded());
  EXPECT_EQ(routes_.get("/load/alice").body, *first);
  ASSERT_EQ(save(accounts_body({{"bob", {"http://m/b"}}})).status, 200);
  // This compares pointers, not texts: an equal but freshly encoded body would fail.
  EXPECT_EQ(shared_load_body(routes_, "alice"), first) << "another account's save";

  // One way of putting the account, with a listing address that must show up in the next load
  // body.
  struct Put {
    const char* label;
    std::function<void()> put;
    const char* query;
  };
  // The rows run in order on the same store, and each adds an address that the body before it
  // lacks. Otherwise the comparison of old and new text would fail even with a fresh body.
  const Put puts[] = {
      {"save",
       [&] {
         save(accounts_body({{"alice", {"http://m/saved"}}}));
       },
       "http://m/saved"},
      {"edit",
       [&] {
         store.edit("alice", [](const Account& current) -> std::optional<Account> {
           // The edit works on a copy of the current account and returns it whole, so the listing
           // from the save row stays beside the new one.
           Account next = current;
           next.queries["http://m/edited"] = Query{};
           return next;
         });
       },
       "http://m/edited"},
      {"refresh",
       [&] {
         // An ASSERT that fails in here leaves just this lambda; the checks after the put still
         // run and report on the unchanged body.
         ASSERT_TRUE(store.try_begin_refresh("alice"));
         Account refreshed;
         refreshed.queries["http://m/refreshed"] = Query{};
         // No put happens between the start of the refresh and this call, so the generation read
         // here is the current one.
         ASSERT_TRUE(store.finish_refresh("alice", refreshed, store.find("alice")->generation));
       },
       "http://m/refreshed"},
  };
  for (const Put& p : puts) {
    SCOPED_TRACE(p.label);
    // Holding this pointer keeps the old text alive, so it can still be compared after the put has
    // replaced it.
    SharedBody before = shared_load_body(routes_, "alice");
    p.put();
    SharedBody after = shared_load_body(routes_, "alice");
    ASSERT_NE(after, nullptr);
    EXPECT_NE(*after, *before);
    EXPECT_EQ(*after, encoded());
    EXPECT_NE(after->find(p.query), std::string::npos) << *after;
    // A second load must hand out the same pointer, which shows that the new body is shared in its
    // turn.
    EXPECT_EQ(shared_load_body(routes_, "alice"), after);
  }
}

TEST_F(LoadSaveTest, NamesAreDecodedOnceAndMatchedByteForByte) {
  ASSERT_EQ(save(accounts_body({{"Jürgen", {"j"}},
                                {"a+b", {"plus"}},
                                {"a b", {"space"}},
                                {"a/b", {"slash"}},
                                {"50%", {"percent"}}}))
                .status,
            200);
  // %C3%BC is the UTF-8 form of ü, and the decoded bytes must equal those saved. A plus stays a
  // plus, and %2F yields a slash within the name instead of splitting the path.
  EXPECT_TRUE(loaded("J%C3%BCrgen").contains("j"));
  EXPECT_TRUE(loaded("a+b").contains("plus"));
  EXPECT_TRUE(loaded("a%20b").contains("space"));
  EXPECT_TRUE(loaded("a%2Fb").contains("slash"));
  // A percent sign with no hex digits after it is kept as it is, while 50%25 decodes once to 50%.
  // Both therefore reach the same account.
  EXPECT_TRUE(loaded("50%").contains("percent"));
  EXPECT_TRUE(loaded("50%25").contains("percent"));
  // Differs from the saved name in the case of its first letter, and so finds nothing.
  EXPECT_TRUE(loaded("j%C3%BCrgen").empty());

  RouteAnswer invalid;
  // The byte FF occurs in no valid UTF-8 text. The log shows the name still encoded, as it was
  // sent.
  CapturedOutput log = capture_output([&] { invalid = routes_.get("/load/%FF"); });
  EXPECT_EQ(invalid.status, 404);
  EXPECT_NE(log.out.find("WARN Path parameter `account` is not valid UTF-8 once decoded: %FF"),
            std::string::npos)
      << log.out;
}

// A body that must be refused, with the status and logging expected for it.
struct BodyCase {
  const char* label;
  std::string body;
  int status;
  bool parse_line;  // whether "Couldn't parse JSON body: " is logged
};

TEST_F(LoadSaveTest, RejectsBadBodiesAndLeavesTheStore) {
  ASSERT_EQ(save(accounts_body({{"alice", {"kept"}}})).status, 200);
  // Three groups: faults of syntax give 400, well-formed JSON of the wrong shape gives 422, and
  // invalid UTF-8 gives 400 without the parse line. The last holds even when the bad byte follows
  // another fault: [] alone is 422, but an array with FF in it is 400. The 200,000 open brackets
  // must end in an ordinary 400 instead of exhausting the stack.
  const BodyCase cases[] = {
      {"empty", "", 400, true},
      {"whitespace", " \n\t ", 400, true},
      {"cut object", R"({"alice":{"queries":{)", 400, true},
      {"trailing text", R"({"alice":{"queries":{}}} x)", 400, true},
      {"missing colon", R"({"alice" {"queries":{}}})", 400, true},
      {"array", "[]", 422, true},
      {"null", "null", 422, true},
      {"account without queries", R"({"alice":{}})", 422, true},
      {"number for text", R"({"alice":{"queries":{"q":{"auctions":{"a":{"desc":1}}}}}})", 422,
       true},
      {"invalid UTF-8 in a key", "{\"al\xFF\":{\"queries\":{}}}", 400, false},
      {"invalid UTF-8 in a string", "{\"alice\":{\"queries\":{},\"note\":\"caf\xC3\"}}", 400,
       false},
      {"overlong encoding", "{\"\xC0\xAF\":{\"queries\":{}}}", 400, false},
      {"surrogate", "{\"\xED\xA0\x80\":{\"queries\":{}}}", 400, false},
      {"beyond U+10FFFF", "{\"\xF4\x90\x80\x80\":{\"queries\":{}}}", 400, false},
      {"invalid UTF-8 after the text", "{\"alice\":{\"queries\":{}}}\xFF", 400, false},
      {"invalid UTF-8 after a fault of syntax", "{\"alice\" x \"\xFF\"}", 400, false},
      {"invalid UTF-8 after a fault of shape", "[1,\"\xFF\"]", 400, false},
      {"deeply nested", std::string(200'000, '['), 400, true},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.label);
    RouteAnswer reply;
    CapturedOutput log = capture_output([&] { reply = save(c.body); });
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.content_type, "text/html; charset=utf-8");
    // Checks both ways: the line must be there when the case wants it and absent when it does not.
    EXPECT_EQ(log.out.find("ERROR Couldn't parse JSON body: ") != std::string::npos, c.parse_line)
        << log.out;
  }
  // Several refused bodies name alice with no listings, so a save applied before its fault was
  // found would have emptied her account.
  QueryMap alice = loaded("alice");
  ASSERT_EQ(alice.size(), 1u);
  EXPECT_TRUE(alice.contains("kept"));
}

TEST_F(LoadSaveTest, ParseLineGivesMessageLineAndColumn) {
  RouteAnswer reply;
  // The empty account stands on the second of three lines, so the expected line number shows that
  // line breaks are counted.
  CapturedOutput log = capture_output([&] { reply = save("{\n  \"alice\": {}\n}"); });
  EXPECT_EQ(reply.status, 422);
  EXPECT_NE(log.out.find("ERROR Couldn't parse JSON body: missing field `queries` at line 2"),
            std::string::npos)
      << log.out;
}

TEST_F(LoadSaveTest, QueryOfTheTargetIsIgnored) {
  // The route is matched on the path before the question mark, and the body is saved as usual.
  RouteAnswer reply = routes_.post("/save?x=1", accounts_body({{"typed", {"q"}}}));
  EXPECT_EQ(reply.body, "Inserted");
  EXPECT_EQ(loaded("typed").size(), 1u);
}

TEST_F(LoadSaveTest, TracesEverySavedRecordOnStandardError) {
  RouteAnswer empty;
  RouteAnswer bob;
  // Both saves share one capture. Their statuses are kept outside and asserted afterwards, because
  // an ASSERT inside the lambda would not end the test.
  CapturedOutput log = capture_output([&] {
    empty = save("{}");
    bob = save(accounts_body({{"bob", {"http://m/q"}, "lamp"}}));
  });
  ASSERT_EQ(empty.status, 200);
  ASSERT_EQ(bob.status, 200);
  // The parts include line breaks and indents, so the nesting is checked too, at four spaces a
  // level. The average appears as 0.0 although the body said 5.0, so the trace shows the record as
  // stored.
  for (const char* part :
       {"[src/server/save_route.cpp:", "] accounts = {\n}",
        "] accounts = {\n    \"bob\": Account {",
        "\n        queries: {\n            \"http://m/q\": Query {",
        "\n                auctions: {\n                    \"http://m/a0\": Auction {",
        "price: 1.5,", "desc: \"lamp\",", "remaining: 7,", "timestamp: 9,", "is_price_final: true,",
        "avg_price: 0.0,"}) {
    EXPECT_NE(log.err.find(part), std::string::npos) << part << "\n" << log.err;
  }
  // The description stands for the record's contents, which must not reach standard output.
  EXPECT_EQ(log.out.find("lamp"), std::string::npos) << log.out;
}

TEST(SaveBodyLimitTest, ParsesOnlyTheBytesWithinTheLimit) {
  Settings settings;
  // With 40 bytes, the first body below fits: its JSON takes 20 bytes and the kept part ends in 20
  // of the 100 spaces. The second is well-formed as a whole but breaks off 18 characters into the
  // listing address, so the parser meets the end of input inside a string.
  settings.json_limit = 40;
  InProcessRoutes routes(settings);
  std::string fits = R"({"a":{"queries":{}}})";
  EXPECT_EQ(routes.post("/save", fits + std::string(100, ' ')).status, 200);
  std::string cut = R"({"alice":{"queries":{"http://m/a-long-listing-address":{}}}})";
  RouteAnswer reply;
  CapturedOutput log = capture_output([&] { reply = routes.post("/save", cut); });
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(log.out.find("Couldn't parse JSON body: EOF"), std::string::npos) << log.out;
  EXPECT_EQ(routes.get("/load/alice").body, "{}");
  EXPECT_EQ(routes.get("/load/a").body, "{}");
}

TEST(SaveBodyLimitTest, CutInsideACharacterIsInvalidUtf8) {
  // The text up to the cut is 28 bytes, so the limit becomes 29 and keeps C3 without its A9. The
  // whole body would be valid UTF-8; the lone first byte makes it invalid, hence no parse line.
  const std::string before_cut = R"({"a":{"queries":{}},"n":"caf)";
  Settings settings;
  settings.json_limit = before_cut.size() + 1;  // between the two bytes of the "é"
  InProcessRoutes routes(settings);
  RouteAnswer reply;
  CapturedOutput log =
      capture_output([&] { reply = routes.post("/save", before_cut + "\xC3\xA9\"}"); });
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(log.out.find("Couldn't parse JSON body"), std::string::npos) << log.out;
  EXPECT_EQ(routes.get("/load/a").body, "{}");
}

// On the real server: bodies larger than the JSON limit, each arriving in many reads, are
// consumed whole and none is taken for the start of a request.
TEST(SaveBodyLimitTest, ManyLargeBodiesKeepOneConnectionInStep) {
  TestService server;
  // Each body sent below has 200,000 bytes, twice this limit, so half of it lies beyond what is
  // parsed.
  ASSERT_TRUE(server.start({{"BIDWATCH_LIMITS_JSON", "100000"}}));
  HttpConnection connection(server.port());
  const std::string deep(200'000, '[');
  for (int i = 0; i < 300; ++i) {
    // Unread bytes of one body would be taken for the next request on this connection and break
    // its answer.
    HttpReply reply = connection.request("POST", "/save", deep);
    ASSERT_EQ(reply.status, 400) << "request " << i << "\n" << last_lines(server.output());
  }
  // Whatever the body's Content-Type says, it is read as JSON.
  HttpReply typed = connection.request("POST", "/save", accounts_body({{"typed", {"q"}}}),
                                       "Content-Type: text/plain\r\n");
  EXPECT_EQ(typed.body, "Inserted");
  EXPECT_NE(connection.request("GET", "/load/typed").body, "{}");
  EXPECT_EQ(connection.request("GET", "/load/x").body, "{}");
}

// On the real server: a shared load body goes out whole, again and again on one
// connection, its length for HEAD, and changed once the account is saved again.
TEST(LoadOverTheWireTest, SharedBodyIsSentWholeAndFollowsSaves) {
  TestService server;
  ASSERT_TRUE(server.start());
  HttpConnection connection(server.port());
  std::vector<std::string> queries;
  for (int q = 0; q < 40; ++q) queries.push_back("http://m/q" + std::to_string(q));
  ASSERT_EQ(connection.request("POST", "/save", accounts_body({{"alice", queries, "lamp"}})).body,
            "Inserted");
  HttpReply first = connection.request("GET", "/load/alice");
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.header("content-type"), "application/json");
  // A body cut short would not parse, so a successful read with the full count of listings shows
  // that it arrived whole.
  auto read = read_queries(first.body);
  ASSERT_TRUE(read.has_value()) << first.body;
  EXPECT_EQ(read->size(), queries.size());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(connection.request("GET", "/load/alice").body, first.body);
  HttpReply head = connection.request("HEAD", "/load/alice");
  EXPECT_EQ(head.status, 200);
  // HEAD must announce the length a GET would send while sending no body itself.
  EXPECT_EQ(head.header("content-length"), std::to_string(first.body.size()));
  EXPECT_EQ(head.body, "");
  ASSERT_EQ(connection.request("POST", "/save", accounts_body({{"alice", {"http://m/new"}}})).body,
            "Inserted");
  HttpReply changed = connection.request("GET", "/load/alice");
  auto changed_queries = read_queries(changed.body);
  ASSERT_TRUE(changed_queries.has_value()) << changed.body;
  EXPECT_EQ(changed_queries->size(), 1u);
  EXPECT_TRUE(changed_queries->contains("http://m/new"));
}

TEST(SaveCorpusTest, MalformedBodiesAre400AndForeignShapes422) {
  std::filesystem::path dir =
      std::filesystem::path(BIDWATCH_TESTDATA) / "json-test-suite" / "test_parsing";
  // Without the corpus the test is skipped instead of failing.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
  Settings settings;
  // One mebibyte leaves room for long corpus files, so that the verdict depends on their text and
  // not on a cut.
  settings.json_limit = 1048576;
  InProcessRoutes routes(settings);
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("n_") && !name.starts_with("y_")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // The file is read as raw bytes, since some cases are about broken encodings. The extra
    // parentheses keep the line from being parsed as a function declaration.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string trimmed = body;
    std::erase_if(trimmed, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    // Names starting with n_ mark malformed text and must give 400. Those starting with y_ are
    // valid JSON: an object that is empty apart from whitespace is a valid save of no accounts,
    // and the others lack the shape of an account map.
    int expected = name.starts_with("n_") ? 400 : trimmed == "{}" ? 200 : 422;
    RouteAnswer reply;
    CapturedOutput log = capture_output([&] { reply = routes.post("/save", body); });
    EXPECT_EQ(reply.status, expected) << name << "\n" << log.out;
    ++checked;
  }
  // Guards against a nearly empty directory, with which the loop would pass without testing much.
  EXPECT_GT(checked, 250);
  EXPECT_EQ(routes.get("/load/a").body, "{}");
}

TEST_F(LoadSaveTest, LoadsRacingSavesSeeWholeSaves) {
  // Saves go on until the loads have seen several of them (or a bound is reached), so that
  // loads and saves surely overlap however fast either side is.
  constexpr int k_most_saves = 20'000;
  constexpr std::size_t k_versions_wanted = 5;
  // All five listings of a version carry the same description, v3 for version 3. A load that mixed
  // two saves would show two descriptions.
  auto version_body = [](int v) {
    std::vector<std::string> queries;
    for (int q = 0; q < 5; ++q) queries.push_back(std::string("q").append(std::to_string(q)));
    return accounts_body({{"race", queries, std::string("v").append(std::to_string(v))}});
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::atomic<bool> done{false};
  // Mirrors the size of the set below, which belongs to the loading thread; the saver reads this
  // atomic instead of the set.
  std::atomic<std::size_t> versions_seen{0};
  std::set<std::string> seen;
  std::atomic<int> loads{0};
  std::vector<std::string> broken;
  // The trace of every save goes to standard error; it is not what this test looks at.
  CapturedOutput log = capture_output([&] {
    std::thread saver([&] {
      // Saving goes on while either goal is unmet, fewer than five versions seen or at most ten
      // loads made, and stops in any case at the save count or the deadline.
      for (int v = 0; v < k_most_saves && (versions_seen < k_versions_wanted || loads <= 10) &&
                      std::chrono::steady_clock::now() < deadline;
           ++v) {
        save(version_body(v));
      }
      done = true;
    });
    while (!done) {
      std::string body = routes_.get("/load/race").body;
      ++loads;
      // Before the first save lands the account is unknown. Such a load is counted but is not a
      // broken one.
      if (body == "{}") continue;
      auto queries = read_queries(body);
      std::set<std::string> versions;
      if (queries) {
        for (const auto& [url, query] : *queries) {
          for (const auto& [a, auction] : query.auctions) versions.insert(auction.desc);
        }
      }
      // A whole save can be read, has its five listings and shows exactly one description;
      // anything else is kept as evidence.
      if (!queries || queries->size() != 5 || versions.size() != 1) {
        broken.push_back(body);
        continue;
      }
      seen.insert(*versions.begin());
      versions_seen = seen.size();
    }
    // The thread uses locals by reference and must be joined before they go; destroying a joinable
    // thread would end the program.
    saver.join();
  });
  // The message is evaluated only when the check fails, and then the vector has a first element.
  EXPECT_TRUE(broken.empty()) << broken.front();
  EXPECT_GT(loads, 10);
  EXPECT_GE(seen.size(), k_versions_wanted);
}

}  // namespace
}  // namespace bidwatch::test
