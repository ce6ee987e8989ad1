// The real binary in a child process: a search name and a dismissal that were answered are
// in bidwatch.db when the process is killed with SIGKILL right after the answers, and the
// service started again knows them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "history/sqlite.hpp"
#include "support/http_client.hpp"
#include "support/running_server.hpp"

namespace bidwatch {
namespace {

using test::HttpReply;
using test::RunningServer;

constexpr int k_rounds = 5;
const std::string k_bikes = "http://m/bikes";
const std::map<std::string, std::string> k_history_on = {{"BIDWATCH_ALERTS", "false"}};

std::string item(int round) { return "http://m/item/" + std::to_string(round); }

std::string name_in(int round) { return "Bikes " + std::to_string(round); }

// "alice" with the bikes search holding an auction for each round.
std::string accounts_with_items() {
  std::string auctions;
  for (int round = 0; round < k_rounds; ++round) {
    if (round > 0) auctions += ',';
    auctions += "\"" + item(round) + R"(":{"price":5.0,"desc":"Rad","gcal":"","thumb":"",)" +
                R"("remaining":0,"url":")" + item(round) +
                R"(","timestamp":0,"is_price_final":false})";
  }
  return R"({"alice":{"queries":{")" + k_bikes + R"(":{"auctions":{)" + auctions + "}}}}}";
}

// What bidwatch.db holds of the round's changes: its name for the search ("" when none)
// and whether the round's auction is dismissed.
struct Kept {
  std::string name;
  bool dismissed = false;
  std::string error{};
};

Kept kept_in(const std::string& path, int round) {
  Kept kept;
  auto db = Database::open(path, Database::Access::read_only);
  if (!db) return {"", false, db.error()};
  auto named = db->prepare("SELECT name FROM search_name WHERE account = 'alice' AND search = ?1");
  if (!named) return {"", false, named.error()};
  if (named->bind_all(k_bikes).step() == Statement::Step::row) kept.name = named->text(0);
  auto dismissed = db->prepare(
      "SELECT count(*) FROM dismissed WHERE account = 'alice' AND search = ?1 AND auction = ?2");
  if (!dismissed) return {"", false, dismissed.error()};
  if (dismissed->bind_all(k_bikes, item(round)).step() == Statement::Step::row) {
    kept.dismissed = dismissed->integer(0) == 1;
  }
  return kept;
}

TEST(DurableHistoryTest, AnsweredNameAndDismissalOutliveSigkill) {
  RunningServer server;
  test::write_file(server.dir().file("accounts.json"), accounts_with_items());
  const std::string db = server.dir().file("bidwatch.db");
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(server.start(k_history_on));
    const HttpReply named =
        test::http_request(server.port(), "PUT", "/api/accounts/alice/search-name",
                           R"({"search":")" + k_bikes + R"(","name":")" + name_in(round) + "\"}");
    const HttpReply dismissed =
        server.post("/api/accounts/alice/dismiss",
                    R"({"search":")" + k_bikes + R"(","auction":")" + item(round) + "\"}");
    server.process().kill();
    ASSERT_EQ(named.status, 204) << named.body;
    ASSERT_EQ(dismissed.status, 200) << dismissed.body;
    const Kept kept = kept_in(db, round);
    ASSERT_EQ(kept.error, "");
    EXPECT_EQ(kept.name, name_in(round));
    EXPECT_TRUE(kept.dismissed);
  }
  ASSERT_TRUE(server.start(k_history_on));
  const HttpReply searches = server.get("/api/accounts/alice/searches");
  EXPECT_NE(searches.body.find("\"name\":\"" + name_in(k_rounds - 1) + "\""), std::string::npos)
      << searches.body;
  EXPECT_NE(searches.body.find("\"dismissed\":" + std::to_string(k_rounds)), std::string::npos)
      << searches.body;
}

}  // namespace
}  // namespace bidwatch
