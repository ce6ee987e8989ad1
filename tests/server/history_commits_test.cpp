// The /api/ edits kept in bidwatch.db answer once the writer committed them: a second
// connection opened right after the answer reads the change; a failed commit answers 500,
// one the writer cannot get to in time 503.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "history/sqlite.hpp"
#include "support/captured_output.hpp"
#include "support/history_routes_fixture.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_now = 1'700'000'000;
const std::string k_bikes = "http://m/list?q=rennrad";
const std::string k_frame = "http://m/item/frame";
const std::string k_wheel = "http://m/item/wheel";
const std::string k_saddle = "http://m/item/saddle";  // dismissed before each test
const std::string k_bell = "http://m/item/bell";      // its price is final

Auction auction_at(const std::string& url, bool is_price_final) {
  Auction auction;
  auction.url = url;
  auction.desc = "Teil " + url.substr(url.rfind('/') + 1);
  auction.price = 12.0f;
  auction.is_price_final = is_price_final;
  return auction;
}

std::string body_of(const std::string& members) { return "{" + members + "}"; }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// "alice" holds the bikes search with a frame, a wheel and a bell that ended; the saddle
// was dismissed and its dismissal is in bidwatch.db.
class HistoryCommitsTest : public test::HistoryRoutesFixture {
 protected:
  HistoryCommitsTest() : HistoryRoutesFixture(k_now) {}

  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open_with_alice()); }

  void open_with_alice() {
    ASSERT_NO_FATAL_FAILURE(open_routes());
    AuctionMap auctions;
    for (const std::string& url : {k_frame, k_wheel}) auctions[url] = auction_at(url, false);
    auctions[k_bell] = auction_at(k_bell, true);
    routes_->store().replace_all({{"alice", Account{{{k_bikes, Query{auctions, 12.0f}}}}}});
    (void)history_->dismiss("alice", k_bikes, {k_saddle});
    ASSERT_TRUE(history_->flush(10s));
    ASSERT_EQ(count_of("SELECT count(*) FROM dismissed WHERE auction = '" + k_saddle + "'"), 1);
  }

  // The number `sql` counts, on a connection of its own; -1 when it cannot be read.
  [[nodiscard]] std::int64_t count_of(const std::string& sql) const {
    auto db = Database::open(db_path(), Database::Access::read_only);
    if (!db) return -1;
    auto counted = db->prepare(sql);
    if (!counted || counted->step() != Statement::Step::row) return -1;
    return counted->integer(0);
  }
};

struct Edit {
  std::string method;
  std::string path;
  std::string body;
  int status = 0;       // when committed
  std::string counted;  // what counts the change's rows
  std::int64_t count = 0;
};

const std::string k_alice = "/api/accounts/alice/";

std::vector<Edit> edits() {
  const std::string search = quoted("search") + ":" + quoted(k_bikes);
  return {
      {"PUT", k_alice + "search-name", body_of(search + R"(,"name":"Räder")"), 204,
       "SELECT count(*) FROM search_name WHERE account = 'alice' AND name = 'Räder'", 1},
      {"PUT", k_alice + "searches/interval", body_of(search + R"(,"interval":"15m")"), 204,
       "SELECT count(*) FROM search_interval WHERE account = 'alice' AND interval = '15m'", 1},
      {"PUT", k_alice + "watchlist",
       body_of(R"("auction":)" + quoted(k_frame) + R"(,"starred":true)"), 204,
       "SELECT count(*) FROM watched WHERE account = 'alice' AND starred = 1", 1},
      {"POST", k_alice + "dismiss", body_of(search + R"(,"auction":)" + quoted(k_wheel)), 200,
       "SELECT count(*) FROM dismissed WHERE auction = '" + k_wheel + "'", 1},
      {"POST", k_alice + "clear-ended", body_of(search), 200,
       "SELECT count(*) FROM dismissed WHERE auction = '" + k_bell + "'", 1},
      {"POST", k_alice + "undismiss", body_of(search + R"(,"auction":)" + quoted(k_saddle)), 204,
       "SELECT count(*) FROM dismissed WHERE auction = '" + k_saddle + "'", 0},
      {"POST", k_alice + "calendar", "", 200,
       "SELECT count(*) FROM calendar_token WHERE account = 'alice'", 1},
  };
}

// A second connection that holds the database's write lock past the busy timeout.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path)
      : db_(Database::open(path, Database::Access::read_write)) {
    if (db_) held_ = db_->run_script("BEGIN EXCLUSIVE").ok();
  }
  ~WriteLock() { release(); }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;

  [[nodiscard]] bool held() const { return held_; }
  void release() {
    if (held_) (void)db_->run_script("ROLLBACK");
    held_ = false;
  }

 private:
  Result<Database, std::string> db_;
  bool held_ = false;
};

// The writer is held up a moment by a lock (well within the busy timeout) while each edit
// is requested: an answer that did not wait for the commit would come while the lock holds.
TEST_F(HistoryCommitsTest, EachAnswerMeansTheChangeIsInTheDatabase) {
  for (const Edit& edit : edits()) {
    SCOPED_TRACE(edit.method + " " + edit.path);
    WriteLock lock(db_path());
    ASSERT_TRUE(lock.held());
    std::thread releaser([&] {
      std::this_thread::sleep_for(100ms);
      lock.release();
    });
    const int status = routes_->request(edit.method, edit.path, edit.body).status;
    const std::int64_t count = count_of(edit.counted);
    releaser.join();
    EXPECT_EQ(status, edit.status);
    EXPECT_EQ(count, edit.count);
  }
}

TEST_F(HistoryCommitsTest, AFailedCommitAnswers500AndTheWriterSaysSoOnce) {
  WriteLock lock(db_path());
  ASSERT_TRUE(lock.held());
  // One edit of each kind of answer: one waits for the history alone, one for the accounts
  // file too, one that answers a body.
  const std::vector<Edit> all = edits();
  const std::vector<Edit> tried = {all[0], all[3], all[6]};
  std::vector<test::RouteAnswer> answers;
  const test::CapturedOutput output = test::capture_output([&] {
    for (const Edit& edit : tried)
      answers.push_back(routes_->request(edit.method, edit.path, edit.body));
  });
  lock.release();
  ASSERT_EQ(answers.size(), tried.size());
  for (std::size_t i = 0; i < tried.size(); ++i) {
    SCOPED_TRACE(tried[i].path);
    EXPECT_EQ(answers[i].status, 500);
    EXPECT_EQ(test::error_code_of(answers[i]), "history_not_written");
    EXPECT_EQ(answers[i].body,
              "The change could not be written to bidwatch.db; it is kept in memory until the "
              "service ends");
  }
  const std::string said = output.out + output.err;
  const std::string line = "History: writing failed: database is locked";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  EXPECT_EQ(said.find(line), said.rfind(line)) << said;
  EXPECT_EQ(count_of(all[0].counted), 0);
}

TEST_F(HistoryCommitsTest, AWriterHeldUpPastTheWaitAnswers503AndWritesLater) {
  commit_wait_ = 1ms;
  ASSERT_NO_FATAL_FAILURE(open_with_alice());
  WriteLock lock(db_path());
  ASSERT_TRUE(lock.held());
  const Edit naming = edits()[0];
  test::RouteAnswer answer;
  const test::CapturedOutput output = test::capture_output(
      [&] { answer = routes_->request(naming.method, naming.path, naming.body); });
  lock.release();
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(test::error_code_of(answer), "history_busy");
  EXPECT_NE((output.out + output.err).find("History: a change waited over 1 ms for bidwatch.db"),
            std::string::npos);
  // Released within the busy timeout, the lock lets the queued change through.
  ASSERT_TRUE(history_->flush(10s));
  EXPECT_EQ(count_of(naming.counted), 1);
}

}  // namespace
}  // namespace bidwatch
