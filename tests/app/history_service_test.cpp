// The history beside the accounts file in the whole service: on by default, off by the
// setting, and off with one line when its file cannot be used.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "base/unix_clock.hpp"
#include "history/schema.hpp"
#include "history/sqlite.hpp"
#include "support/fake_market.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

// Lines of `text` that start with `prefix`.
std::vector<std::string> lines_starting(const std::string& text, const std::string& prefix) {
  // `end` is found in the loop's condition and `start` then moves one past it. Text after the last
  // newline is not looked at, so a line still being printed is left out.
  std::vector<std::string> found;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (text.compare(start, prefix.size(), prefix) == 0) {
      found.push_back(text.substr(start, end - start));
    }
  }
  return found;
}

TEST(HistoryServiceTest, FileThatIsNoDatabaseTurnsHistoryOffWithOneLine) {
  TestService server;
  // Long enough to be examined as a database, and without SQLite's header. An empty file would not
  // do, since SQLite takes that for a new database.
  const std::string junk(4096, 'x');
  write_file(server.dir().file("bidwatch.db"), junk);
  write_file(server.dir().file("accounts.json"), R"({"alice":{"queries":{}}})");
  ASSERT_TRUE(server.start()) << server.output();
  ASSERT_TRUE(server.wait_for_output(">>> Done.\n", seconds(30)));
  EXPECT_EQ(server.get("/load/alice").body, "{}");
  // The searches route depends on the history and is gone without it, while the account itself
  // still loads.
  EXPECT_EQ(server.get("/api/accounts/alice/searches").status, 404);
  EXPECT_EQ(server.stop(), 0);
  const std::string out = server.output();
  // Comparing the whole list checks the wording and also that there is no second line.
  EXPECT_EQ(lines_starting(out, "History"),
            std::vector<std::string>{"History is off: " + server.dir().file("bidwatch.db") +
                                     ": file is not a database"})
      << out;
  // The unusable file is left byte for byte as it was, neither replaced nor repaired.
  EXPECT_EQ(read_file(server.dir().file("bidwatch.db")), junk);
}

TEST(HistoryServiceTest, SettingOffOpensNoDatabase) {
  TestService server;
  write_file(server.dir().file("accounts.json"), R"({"alice":{"queries":{}}})");
  ASSERT_TRUE(server.start({{"BIDWATCH_HISTORY", "false"}}));
  ASSERT_TRUE(server.wait_for_output(">>> Done.\n", seconds(30)));
  EXPECT_EQ(server.get("/api/accounts/alice/searches").status, 404);
  EXPECT_EQ(server.stop(), 0);
  // Looked for after the stop, when the service can no longer create it.
  EXPECT_FALSE(file_exists(server.dir().file("bidwatch.db")));
  EXPECT_TRUE(lines_starting(server.output(), "History").empty());
}

TEST(HistoryServiceTest, RefreshIsRecordedAndNamesOutliveTheService) {
  FakeMarket market;
  market.serve("/list?q=stuhl", FakeResponse::html(read_file(std::string(BIDWATCH_FIXTURES) +
                                                             "/listing/full_row.html")));
  const std::string search = market.url("/list?q=stuhl");
  TestService server;
  write_file(server.dir().file("accounts.json"),
             R"({"alice":{"queries":{")" + search + R"(":{"avg_price":0.0,"auctions":{}}}}})");
  ASSERT_TRUE(server.start({{"BIDWATCH_MARKET_BASE", market.base()}}));

  // The first refresh runs at start; its check shows once the writer has it.
  HttpReply searches;
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  // A null health means that no check is recorded yet. After 20 seconds the loop ends with the
  // last reply, and the checks below then fail and print it. A reply of another kind, such as an
  // error, also ends the loop and is caught by the status check.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    searches = server.get("/api/accounts/alice/searches");
  } while (searches.body.find("\"health\":null") != std::string::npos &&
           std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(searches.status, 200);
  EXPECT_NE(searches.body.find(R"("status":200,"error":null,"rows":1,"market_host":true,)"
                               R"("listing":true})"),
            std::string::npos)
      << searches.body;
  // No name has been given yet, and the title is the same word as the search's q parameter.
  EXPECT_NE(searches.body.find(R"("title":"stuhl")"), std::string::npos) << searches.body;

  HttpReply named = http_request(server.port(), "PUT", "/api/accounts/alice/search-name",
                                 R"({"search":")" + search + R"(","name":"Stühle"})");
  EXPECT_EQ(named.status, 204);
  EXPECT_FALSE(named.header("content-length")) << "a 204 has no body";
  // Stopped before the file is opened, so the rows read below are what the service left behind.
  EXPECT_EQ(server.stop(), 0);
  EXPECT_TRUE(lines_starting(server.output(), "History").empty());

  auto db = Database::open(server.dir().file("bidwatch.db"), Database::Access::read_only);
  ASSERT_TRUE(db) << db.error();
  auto name = db->prepare("SELECT name FROM search_name WHERE account = 'alice'");
  ASSERT_TRUE(name) << name.error();
  ASSERT_EQ(name->step(), Statement::Step::row);
  // The umlaut shows that text outside ASCII gets from the request into the database unchanged.
  EXPECT_EQ(name->text(0), "Stühle");
  auto auctions = db->prepare("SELECT count(*) FROM auction WHERE account = 'alice'");
  ASSERT_TRUE(auctions) << auctions.error();
  ASSERT_EQ(auctions->step(), Statement::Step::row);
  // Agrees with the "rows":1 of the check above: the listing's single row became one stored
  // auction.
  EXPECT_EQ(auctions->integer(0), 1);
}

// The service hands the retention settings to the history, which prunes at start.
TEST(HistoryServiceTest, RetentionPrunesTheHistoryAtStart) {
  TestService server;
  const std::string path = server.dir().file("bidwatch.db");
  {
    // Filled and closed before the service starts, so the old rows are there when it prunes.
    auto db = Database::open(path, Database::Access::read_write);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(migrate(*db, history_migrations()));
    const std::int64_t now = system_unix_seconds();
    const std::int64_t day = 24 * 60 * 60;
    // The one time bound as ?2 fills first_seen, last_seen, end_time and sold_at, so the two rows
    // differ in url and age alone. With a limit of 30 days, the one sold 40 days ago has to go and
    // the one sold yesterday stays.
    auto insert = db->prepare(
        "INSERT INTO auction (account, search, url, description, first_seen, last_seen, "
        "end_time, price, final_price, sold_at) VALUES ('alice', 'L', ?1, 'Tisch', ?2, ?2, ?2, "
        "5.0, 5.0, ?2)");
    ASSERT_TRUE(insert) << insert.error();
    ASSERT_TRUE(insert->bind_all("old", now - 40 * day).run());
    ASSERT_TRUE(insert->bind_all("recent", now - day).run());
  }
  write_file(server.dir().file("accounts.json"), R"({"alice":{"queries":{}}})");
  ASSERT_TRUE(server.start({{"BIDWATCH_RETENTION_SOLD_DAYS", "30"}})) << server.output();

  // Uses a new connection for each look. A failure gives an empty list, which ends the wait below
  // and then fails the comparison.
  auto urls = [&] {
    std::vector<std::string> found;
    auto db = Database::open(path, Database::Access::read_only);
    if (!db) return found;
    auto rows = db->prepare("SELECT url FROM auction ORDER BY url");
    if (!rows) return found;
    while (rows->step() == Statement::Step::row) found.push_back(rows->text(0));
    return found;
  };
  // The pruning may still be under way when start returns, so the test polls for up to 20 seconds
  // while both rows are there.
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (urls().size() > 1 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Naming the survivor also catches a pruning that took both rows or the wrong one.
  EXPECT_EQ(urls(), std::vector<std::string>{"recent"});
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace bidwatch::test
