#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "query/records/json_reader.hpp"
#include "server/running_server.hpp"

namespace bidwatch::test {
namespace {

// The saved searches of a load answer, read back with the program's own reader.
std::optional<QueryMap> read_queries(const std::string& body) {
  auto map = read_account_map("{\"x\":{\"queries\":" + body + "}}");
  if (!map) return std::nullopt;
  return map->at("x").queries;
}

// One account of a save body: its name, its listing addresses and, when `desc` is given,
// one auction per listing with that description.
struct SavedAccount {
  SavedAccount(std::string n, std::vector<std::string> q, std::string d = "")
      : name(std::move(n)), queries(std::move(q)), desc(std::move(d)) {}
  std::string name;
  std::vector<std::string> queries;
  std::string desc;
};

void append_string(std::string& out, const std::string& text) {
  out.append("\"").append(text).append("\"");
}

std::string accounts_body(const std::vector<SavedAccount>& accounts) {
  std::string out = "{";
  for (const SavedAccount& account : accounts) {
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
  return log.size() <= 3000 ? log : log.substr(log.size() - 3000);
}

class LoadSaveTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }

  HttpReply save(const std::string& body) { return server_.post("/save", body); }
  QueryMap loaded(const std::string& encoded_name) {
    HttpReply reply = server_.get("/load/" + encoded_name);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    auto queries = read_queries(reply.body);
    EXPECT_TRUE(queries.has_value()) << reply.body;
    return queries.value_or(QueryMap{});
  }

  RunningServer server_;
};

TEST_F(LoadSaveTest, SavedAccountLoadsBackWithAveragePriceZero) {
  const std::string desc = R"(say \"hi\" \\ then\nmore)";
  HttpReply reply = save(accounts_body({{"bob", {"http://m/q1", "http://m/q2"}, desc}}));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(reply.body, "Inserted");

  QueryMap queries = loaded("bob");
  ASSERT_EQ(queries.size(), 2u);
  for (const auto& [url, query] : queries) {
    EXPECT_EQ(query.avg_price, 0.0f) << url;
    ASSERT_EQ(query.auctions.size(), 1u);
    const Auction& a = query.auctions.begin()->second;
    EXPECT_EQ(a.desc, "say \"hi\" \\ then\nmore");
    EXPECT_EQ(a.price, 1.5f);
    EXPECT_EQ(a.remaining, 7);
    EXPECT_TRUE(a.is_price_final);
  }
  ASSERT_EQ(save(accounts_body({{"tight", {"http://m/q1", "http://m/q2"}, "lamp"}})).status, 200);
  std::string body = server_.get("/load/tight").body;
  EXPECT_EQ(body.find_first_of(" \n\t\r"), std::string::npos) << body;
}

TEST_F(LoadSaveTest, SaveReplacesWholeAccountsAndLeavesOthers) {
  ASSERT_EQ(save(accounts_body({{"alice", {"q1", "q2", "q3"}}, {"carol", {"c1"}}})).status, 200);
  ASSERT_EQ(save(accounts_body({{"alice", {"only"}}})).status, 200);
  QueryMap alice = loaded("alice");
  ASSERT_EQ(alice.size(), 1u);
  EXPECT_TRUE(alice.contains("only"));
  EXPECT_EQ(loaded("carol").size(), 1u);

  ASSERT_EQ(save(accounts_body({{"dup", {"first"}}, {"dup", {"second"}}})).status, 200);
  QueryMap dup = loaded("dup");
  ASSERT_EQ(dup.size(), 1u);
  EXPECT_TRUE(dup.contains("second"));

  EXPECT_EQ(save(R"({"empty":{"queries":{}}})").status, 200);
  EXPECT_EQ(server_.get("/load/empty").body, "{}");
  EXPECT_EQ(server_.get("/load/nobody").body, "{}");
  EXPECT_EQ(read_file(server_.dir().file("accounts.json")), "{}");
}

TEST_F(LoadSaveTest, NamesAreDecodedOnceAndMatchedByteForByte) {
  ASSERT_EQ(save(accounts_body({{"Jürgen", {"j"}},
                                {"a+b", {"plus"}},
                                {"a b", {"space"}},
                                {"a/b", {"slash"}},
                                {"50%", {"percent"}}}))
                .status,
            200);
  EXPECT_TRUE(loaded("J%C3%BCrgen").contains("j"));
  EXPECT_TRUE(loaded("a+b").contains("plus"));
  EXPECT_TRUE(loaded("a%20b").contains("space"));
  EXPECT_TRUE(loaded("a%2Fb").contains("slash"));
  EXPECT_TRUE(loaded("50%").contains("percent"));
  EXPECT_TRUE(loaded("50%25").contains("percent"));
  EXPECT_TRUE(loaded("j%C3%BCrgen").empty());

  EXPECT_EQ(server_.get("/load/%FF").status, 404);
  EXPECT_TRUE(server_.process().wait_for_stdout("`account`", std::chrono::seconds(5)));
  EXPECT_NE(server_.process().stdout_text().find("%FF"), std::string::npos);
}

struct BodyCase {
  const char* label;
  std::string body;
  int status;
  bool parse_line;  // whether "Couldn't parse JSON body: " is logged
};

TEST_F(LoadSaveTest, RejectsBadBodiesAndLeavesTheStore) {
  ASSERT_EQ(save(accounts_body({{"alice", {"kept"}}})).status, 200);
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
      {"invalid UTF-8", "{\"al\xFF\":{\"queries\":{}}}", 400, false},
  };
  for (const BodyCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::size_t lines_before = server_.process().stdout_text().size();
    HttpReply reply = save(c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.header("content-type"), "text/html; charset=utf-8");
    // The lines are written before the answer is sent.
    std::string log = server_.process().stdout_text().substr(lines_before);
    EXPECT_EQ(log.find("Couldn't parse JSON body: ") != std::string::npos, c.parse_line) << log;
  }
  QueryMap alice = loaded("alice");
  ASSERT_EQ(alice.size(), 1u);
  EXPECT_TRUE(alice.contains("kept"));
}

TEST_F(LoadSaveTest, ParseLineGivesMessageLineAndColumn) {
  EXPECT_EQ(save("{\n  \"alice\": {}\n}").status, 422);
  EXPECT_TRUE(server_.process().wait_for_stdout(
      "ERROR Couldn't parse JSON body: missing field `queries` at line 2", std::chrono::seconds(5)))
      << server_.process().stdout_text();
}

TEST_F(LoadSaveTest, AcceptsAnyContentType) {
  HttpReply reply = http_request(server_.port(), "POST", "/save?x=1",
                                 accounts_body({{"typed", {"q"}}}), "Content-Type: text/plain\r\n");
  EXPECT_EQ(reply.body, "Inserted");
  EXPECT_EQ(loaded("typed").size(), 1u);
}

TEST_F(LoadSaveTest, TracesEverySavedRecordOnStandardError) {
  ASSERT_EQ(save("{}").status, 200);
  ASSERT_EQ(save(accounts_body({{"bob", {"http://m/q"}, "lamp"}})).status, 200);
  ASSERT_TRUE(server_.process().wait_for_stderr("lamp", std::chrono::seconds(5)));
  std::string err = server_.process().stderr_text();
  for (const char* part :
       {"[src/server/save_route.cpp:", "] accounts = {\n}",
        "] accounts = {\n    \"bob\": Account {",
        "\n        queries: {\n            \"http://m/q\": Query {",
        "\n                auctions: {\n                    \"http://m/a0\": Auction {",
        "price: 1.5,", "desc: \"lamp\",", "remaining: 7,", "timestamp: 9,", "is_price_final: true,",
        "avg_price: 0.0,"}) {
    EXPECT_NE(err.find(part), std::string::npos) << part << "\n" << err;
  }
  EXPECT_EQ(server_.process().stdout_text().find("lamp"), std::string::npos);
}

TEST(SaveBodyLimitTest, ParsesOnlyTheBytesWithinTheLimit) {
  RunningServer server;
  ASSERT_TRUE(server.start({{"BIDWATCH_LIMITS_JSON", "40"}}));
  HttpConnection connection(server.port());
  std::string fits = R"({"a":{"queries":{}}})";
  EXPECT_EQ(connection.request("POST", "/save", fits + std::string(100, ' ')).status, 200);
  std::string cut = R"({"alice":{"queries":{"http://m/a-long-listing-address":{}}}})";
  EXPECT_EQ(connection.request("POST", "/save", cut).status, 400);
  // The bytes beyond the limit were consumed: the connection goes on with the next request.
  EXPECT_EQ(connection.request("GET", "/load/alice").body, "{}");
  EXPECT_EQ(connection.request("GET", "/load/a").body, "{}");
  EXPECT_TRUE(
      server.process().wait_for_stdout("Couldn't parse JSON body: EOF", std::chrono::seconds(5)))
      << server.process().stdout_text();
}

TEST(SaveBodyLimitTest, ManyLargeBodiesKeepOneConnectionInStep) {
  RunningServer server;
  ASSERT_TRUE(server.start());
  HttpConnection connection(server.port());
  // Each body arrives in many reads; none may be taken for the start of a request.
  const std::string deep(200'000, '[');
  for (int i = 0; i < 300; ++i) {
    HttpReply reply = connection.request("POST", "/save", deep);
    ASSERT_EQ(reply.status, 400) << "request " << i << "\n"
                                 << last_lines(server.process().stdout_text());
  }
  EXPECT_EQ(connection.request("GET", "/load/x").body, "{}");
}

TEST(SaveCorpusTest, MalformedBodiesAre400AndForeignShapes422) {
  std::filesystem::path dir =
      std::filesystem::path(BIDWATCH_TESTDATA) / "json-test-suite" / "test_parsing";
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
  RunningServer server;
  ASSERT_TRUE(server.start({{"BIDWATCH_LIMITS_JSON", "1048576"}}));
  HttpConnection connection(server.port());
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (!name.starts_with("n_") && !name.starts_with("y_")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string trimmed = body;
    std::erase_if(trimmed, [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; });
    int expected = name.starts_with("n_") ? 400 : trimmed == "{}" ? 200 : 422;
    HttpReply reply = connection.request("POST", "/save", body);
    ASSERT_NE(reply.status, 0) << name << " running " << server.process().running() << "\n"
                               << last_lines(server.process().stdout_text());
    EXPECT_EQ(reply.status, expected) << name;
    ++checked;
  }
  EXPECT_GT(checked, 250);
  EXPECT_EQ(connection.request("GET", "/load/a").body, "{}");
}

TEST_F(LoadSaveTest, LoadsRacingSavesSeeWholeSaves) {
  constexpr int k_saves = 150;
  auto version_body = [](int v) {
    std::vector<std::string> queries;
    for (int q = 0; q < 5; ++q) queries.push_back(std::string("q").append(std::to_string(q)));
    return accounts_body({{"race", queries, std::string("v").append(std::to_string(v))}});
  };
  std::atomic<bool> done{false};
  std::thread saver([&] {
    HttpConnection connection(server_.port());
    for (int v = 0; v < k_saves; ++v) connection.request("POST", "/save", version_body(v));
    done = true;
  });
  std::set<std::string> seen;
  int loads = 0;
  std::vector<std::string> broken;
  HttpConnection connection(server_.port());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::string body = connection.request("GET", "/load/race").body;
    ++loads;
    if (body == "{}") continue;
    auto queries = read_queries(body);
    std::set<std::string> versions;
    if (queries) {
      for (const auto& [url, query] : *queries) {
        for (const auto& [a, auction] : query.auctions) versions.insert(auction.desc);
      }
    }
    if (!queries || queries->size() != 5 || versions.size() != 1) {
      broken.push_back(body);
      continue;
    }
    seen.insert(*versions.begin());
  }
  saver.join();
  EXPECT_TRUE(broken.empty()) << broken.front();
  EXPECT_GT(loads, 10);
  EXPECT_GT(seen.size(), 1u);
}

}  // namespace
}  // namespace bidwatch::test
