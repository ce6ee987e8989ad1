/*
 * Runs the store behind the refreshes against a marketplace in memory, a clock the tests set and a
 * SQLite database in a temporary directory. The fixture's refresh() passes the account through the
 * store, waits until the observations are written and moves the clock on by 30 seconds, so
 * expected times follow from the number of refreshes. Calling open() again acts as a restart: what
 * is found afterwards came from the database. Further tests cover the file mode, the quartiles, a
 * full writer queue, databases that cannot be opened and an sqlite3 process working on the same
 * database.
 */
#include "history/side_store.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "support/captured_output.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_start = 1'700'000'000;
constexpr std::int64_t k_day = std::int64_t{24} * 60 * 60;

Auction listed(const std::string& url, float price, std::int64_t end = 0) {
  Auction auction;
  auction.url = url;
  auction.desc = "Tisch " + url;
  auction.price = price;
  auction.timestamp = end;
  return auction;
}

// A marketplace in memory: listings by address; an auction page shows the price of
// `page_prices` (when it has one) and makes the auction final when it is in `ended`.
struct MemoryMarket {
  std::map<std::string, AuctionMap> listings;
  std::map<std::string, float> page_prices;
  std::set<std::string> ended;
  // Goes out with each listing, whatever its address, so a test sets it before the refresh it is
  // meant for.
  std::optional<ListingCheck> check;

  // Both functions refer to this object, so it must outlive them. They look at the maps when
  // called, so a test can change the market between refreshes.
  Marketplace market() {
    // An address without a listing gets an empty one through operator[] rather than an error.
    return {[this](const std::string& url) { return ListingFetch(listings[url], check); },
            [this](Auction& auction) {
              if (auto it = page_prices.find(auction.url); it != page_prices.end()) {
                auction.price = it->second;
              }
              // Set on each page visit, to false as well. The price is overwritten just when the
              // page has one; otherwise the auction keeps what it came with.
              auction.is_price_final = ended.contains(auction.url);
              return PageAnswer{};
            }};
  }
};

class SideStoreTest : public testing::Test {
 protected:
  void SetUp() override { open(); }

  // The old store is let go before the new one opens the same path, so two never work on it at
  // once and the new one starts from what is on disk.
  void open() {
    store_.reset();
    auto opened = SideStore::open(path_, [this] { return now_.load(); });
    ASSERT_TRUE(opened) << opened.error();
    store_ = std::move(opened).value();
  }

  // One refresh of account "u" as the daemon runs it, the result kept for the next; the
  // writer has written it when this returns.
  void refresh() {
    account_ = store_->refresh("u", account_, market_.market());
    ASSERT_TRUE(store_->flush(10s));
    // Moved on after the writing, so the first refresh happens at k_start and the n-th at k_start
    // + 30 * (n - 1), unless a test sets the clock.
    now_ += 30;
  }

  // A missing auction is recorded as a failure and an empty history returned, so the test goes on
  // to its other checks.
  AuctionHistory history_of(const std::string& url) {
    auto found = store_->auction_history("u", url, std::nullopt);
    EXPECT_TRUE(found) << found.error();
    EXPECT_TRUE(found && *found) << url;
    return found && *found ? **found : AuctionHistory{};
  }

  // One search asked for, so one history is expected back; any other number gives an empty one.
  SearchHistory search_history(const std::string& search) {
    auto histories = store_->search_histories("u", {search});
    EXPECT_TRUE(histories) << histories.error();
    return histories && histories->size() == 1 ? histories->front() : SearchHistory{};
  }

  // The order of these members matters: path_ is made from dir_, and store_ comes last so that it
  // is destroyed first, while its clock and its directory still exist.
  test::TempDir dir_;
  const std::string path_ = dir_.file("bidwatch.db");
  std::atomic<std::int64_t> now_{k_start};
  MemoryMarket market_;
  // One search, "L", which is also the address its listing is found under in market_.
  Account account_{{{"L", Query{}}}};
  std::unique_ptr<SideStore> store_;
};

TEST_F(SideStoreTest, PriceIsRecordedOnlyWhenItChanges) {
  market_.listings["L"] = {{"a", listed("a", 5.0f, k_start + 3 * k_day)}};
  for (int i = 0; i < 3; ++i) refresh();
  // Three refreshes, at 0, 30 and 60 seconds, saw the same price, so there is one entry, from the
  // first of them.
  AuctionHistory a = history_of("a");
  using Prices = std::vector<std::pair<std::int64_t, double>>;
  EXPECT_EQ(a.prices, (Prices{{k_start, 5.0}}));
  EXPECT_EQ(a.description, "Tisch a");
  EXPECT_EQ(a.first_seen, k_start);
  EXPECT_EQ(a.last_seen, k_start) << "a row nothing changed is rewritten every 10 minutes";
  EXPECT_EQ(a.end, k_start + 3 * k_day);
  EXPECT_EQ(a.final_price, std::nullopt);

  market_.listings["L"].clear();  // from now on seen on its own page only
  market_.page_prices["a"] = 7.5f;
  refresh();
  market_.ended.insert("a");
  refresh();
  refresh();
  a = history_of("a");
  // The fourth refresh, at 90 seconds, brings the price from the auction's page. The fifth, at
  // 120, makes it final, which writes the row but adds no price entry; the sixth changes nothing.
  EXPECT_EQ(a.prices, (Prices{{k_start, 5.0}, {k_start + 90, 7.5}}));
  EXPECT_EQ(a.last_seen, k_start + 120) << "written with the final price, not after";
  EXPECT_EQ(a.final_price, 7.5);

  // Exactly 600 seconds after last_seen was written, which is enough for the unchanged row to be
  // written again.
  now_ = k_start + 120 + 600;
  refresh();
  EXPECT_EQ(history_of("a").last_seen, k_start + 720);
}

// The database holds alert channels' tokens: a new one is its owner's alone, even under a
// permissive umask; the write-ahead log takes the same mode.
TEST(SideStoreFileTest, NewDatabaseIsReadableByItsOwnerOnly) {
  test::TempDir dir;
  // The umask belongs to the whole process, so it is put back right after opening, before an
  // assertion can leave the test. 022 would let group and others read a new file, so the mode 0600
  // must come from the store.
  const mode_t before = ::umask(022);
  auto store = SideStore::open(dir.file("bidwatch.db"));
  ::umask(before);
  ASSERT_TRUE(store) << store.error();
  // Both are looked at while the store is open, since SQLite removes the log when the last
  // connection closes.
  for (const char* name : {"bidwatch.db", "bidwatch.db-wal"}) {
    struct stat status {};
    ASSERT_EQ(::stat(dir.file(name).c_str(), &status), 0) << name;
    EXPECT_EQ(status.st_mode & 0777, 0600u) << name;
  }
}

TEST_F(SideStoreTest, DismissedAuctionStaysAwayAcrossCyclesAndARestartUntilUndismissed) {
  market_.listings["L"] = {{"a", listed("a", 1.0f)}, {"b", listed("b", 2.0f)}};
  // Dismissed before the auction has been seen at all; the refreshes then have to leave it out,
  // although the listing carries it each time.
  store_->dismiss("u", "L", {"a"});
  EXPECT_EQ(store_->dismissed("u"), (DismissedAuctions{{"L", {"a"}}}));
  refresh();
  refresh();
  EXPECT_FALSE(account_.queries.at("L").auctions.contains("a"));
  EXPECT_TRUE(account_.queries.at("L").auctions.contains("b"));

  open();
  EXPECT_EQ(store_->dismissed("u"), (DismissedAuctions{{"L", {"a"}}}));
  refresh();
  EXPECT_FALSE(account_.queries.at("L").auctions.contains("a"));

  store_->undismiss("u", "L", "a");
  EXPECT_TRUE(store_->dismissed("u").empty());
  // The listing still has "a", so it takes just one refresh after the undismissal to bring it
  // back.
  refresh();
  EXPECT_TRUE(account_.queries.at("L").auctions.contains("a"));
  open();
  EXPECT_TRUE(store_->dismissed("u").empty());
}

TEST_F(SideStoreTest, SearchNamesAreKeptAndTakenAway) {
  store_->set_search_name("u", "L", "Tische");
  store_->set_search_name("u", "M", "Stühle");
  // An empty name takes the entry away, just as std::nullopt does further down; neither is kept as
  // a name.
  store_->set_search_name("u", "M", "");
  using Names = std::unordered_map<std::string, std::string>;
  EXPECT_EQ(store_->search_names("u"), (Names{{"L", "Tische"}}));
  ASSERT_TRUE(store_->flush(10s));
  open();
  EXPECT_EQ(store_->search_names("u"), (Names{{"L", "Tische"}}));
  store_->set_search_name("u", "L", std::nullopt);
  open();
  EXPECT_TRUE(store_->search_names("u").empty());
}

TEST_F(SideStoreTest, LastListingCheckIsTheSearchHealth) {
  EXPECT_FALSE(search_history("L").health) << "never checked";
  // The values are, in order, the status, the error, the rows, market_host and listing.
  market_.check = ListingCheck{503, "", 0, true, false};
  refresh();
  market_.check = ListingCheck{std::nullopt, "http://m/list: Timeout was reached", 0, true, false};
  refresh();
  auto health = search_history("L").health;
  ASSERT_TRUE(health);
  // The second refresh ran at k_start + 30, and its check replaced the first one whole: the 503 is
  // gone, and having no status is itself what gets stored.
  EXPECT_EQ(health->checked, k_start + 30);
  EXPECT_EQ(health->status, std::nullopt);
  EXPECT_EQ(health->error, "http://m/list: Timeout was reached");
  EXPECT_TRUE(health->market_host);

  market_.listings["L"] = {{"a", listed("a", 1.0f)}};
  market_.check = ListingCheck{200, "", 1, true, true};
  refresh();
  health = search_history("L").health;
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  // The empty error text of the check comes back as no error, not as an empty string.
  EXPECT_EQ(health->error, std::nullopt);
  EXPECT_EQ(health->rows, 1);
  EXPECT_TRUE(health->listing);
}

// One refresh sees all the auctions, so their sightings cannot tell them apart and the end has to
// decide. d100 lies outside both periods, and the open auction, having no final price, would show
// at once through its 1000.
TEST_F(SideStoreTest, SoldStatisticsGoByTheEndMomentOfFinalPrices) {
  now_ = k_start + 200 * k_day;
  const std::int64_t now = now_;
  market_.listings["L"] = {{"d10", listed("d10", 10.0f, now - 10 * k_day)},
                           {"d20", listed("d20", 20.0f, now - 20 * k_day)},
                           {"d40", listed("d40", 40.0f, now - 40 * k_day)},
                           {"d50", listed("d50", 50.0f, now - 50 * k_day)},
                           {"d100", listed("d100", 100.0f, now - 100 * k_day)},
                           {"open", listed("open", 1000.0f, now + k_day)}};
  market_.ended = {"d10", "d20", "d40", "d50", "d100"};
  refresh();
  // refresh() moved the clock on by 30 seconds; setting it back makes the ages whole days again.
  now_ = now;
  SearchHistory search = search_history("L");
  EXPECT_EQ(search.sold_30, (SoldStats{2, 15.0, 12.5, 17.5, 10.0, 20.0}));
  // Prices 10, 20, 40 and 50 have ranks 0 to 3. The lower quartile is at rank 0.75, 10 + 0.75 * 10
  // = 17.5, the median at 1.5, 30, and the upper quartile at 2.25, 40 + 0.25 * 10 = 42.5.
  EXPECT_EQ(search.sold_90, (SoldStats{4, 30.0, 17.5, 42.5, 10.0, 50.0}));
  EXPECT_EQ(search_history("elsewhere").sold_90.count, 0u);
}

// A quartile lies at its share of n - 1 ranks: for 1 and 2 the lower one is at rank 0.25, so 1.25.
// With five prices the ranks are whole, and the outlier 100 shows up as the maximum alone. No
// prices give empty statistics.
TEST(SoldStatsTest, QuartilesInterpolateBetweenRanks) {
  struct Case {
    std::vector<double> prices;
    SoldStats stats;
  };
  const Case cases[] = {
      {{}, {}},
      {{7.0}, {1, 7.0, 7.0, 7.0, 7.0, 7.0}},
      {{1.0, 2.0}, {2, 1.5, 1.25, 1.75, 1.0, 2.0}},
      {{1.0, 2.0, 3.0, 4.0, 100.0}, {5, 3.0, 2.0, 4.0, 1.0, 100.0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sold_stats(c.prices), c.stats) << c.prices.size() << " prices";
  }
}

// A covering index answers the query without touching the table. Reading a further column that the
// index lacks, or filtering so that it no longer fits, changes the plan and fails here.
TEST_F(SideStoreTest, SoldPricesAreReadFromTheirIndexAlone) {
  auto db = Database::open(path_, Database::Access::read_only);
  ASSERT_TRUE(db) << db.error();
  auto plan = db->prepare("EXPLAIN QUERY PLAN " + std::string(sold_prices_query()));
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->bind_all("u", "L", k_start).step(), Statement::Step::row);
  EXPECT_NE(plan->text(3).find("USING COVERING INDEX auction_sold"), std::string::npos)
      << plan->text(3);
}

TEST_F(SideStoreTest, FullQueueLeavesRefreshesOutWithOneLine) {
  auto db = Database::open(path_, Database::Access::read_write);
  ASSERT_TRUE(db) << db.error();
  // A writer of its own beside the fixture's, with room for two observations. The limit counts
  // auctions, not batches.
  auto writer = HistoryWriter::start(std::move(db).value(), 2);
  ASSERT_TRUE(writer) << writer.error();
  auto blocker = Database::open(path_, Database::Access::read_write);
  ASSERT_TRUE(blocker);
  // Held through all three submits, so nothing can be written meanwhile: the first batch fills the
  // queue with its two, and the single auctions after it find no room.
  auto lock = Transaction::begin(*blocker);  // the writer waits for it
  ASSERT_TRUE(lock) << lock.error();

  auto batch = [](std::size_t auctions) {
    RefreshBatch b{"u", {}, {}};
    for (std::size_t i = 0; i < auctions; ++i) {
      b.auctions.push_back({"L", "a" + std::to_string(i), "d", 1.0f, 0, false, k_start});
    }
    return b;
  };
  test::capture_stdout();
  const bool first = (*writer)->submit(batch(2));
  const bool second = (*writer)->submit(batch(1));
  const bool third = (*writer)->submit(batch(1));
  ASSERT_TRUE(lock->commit());
  // Flushed before the output is taken, so whatever the writer prints while catching up is
  // included.
  const bool written = (*writer)->flush(10s);
  const std::string printed = test::captured_stdout();
  EXPECT_TRUE(first);
  EXPECT_FALSE(second);
  EXPECT_FALSE(third);
  EXPECT_TRUE(written);
  // Both refused refreshes are counted, but just the first is printed, hence the "1 so far" in the
  // line below.
  EXPECT_EQ((*writer)->refreshes_left_out(), 2u);
  EXPECT_EQ(printed,
            "History is behind: the observations of a refresh of account u are left out (1 so "
            "far)\n");
  EXPECT_TRUE((*writer)->submit(batch(2))) << "room again once written";
}

TEST(SideStoreOpenTest, UnusableDatabaseIsOneLineWhy) {
  test::TempDir dir;
  std::filesystem::create_directory(dir.file("directory.db"));
  // Long enough to hold a database header but without SQLite's signature, so it is refused for its
  // content and not its size.
  test::write_file(dir.file("text.db"), std::string(4096, 'x'));
  {
    auto newer = Database::open(dir.file("newer.db"), Database::Access::read_write);
    ASSERT_TRUE(newer);
    ASSERT_TRUE(newer->run_script("PRAGMA user_version = 99"));
  }
  struct Case {
    std::string file;
    std::string why;
  };
  const Case cases[] = {
      {"directory.db", "unable to open database file"},
      {"text.db", "file is not a database"},
      {"newer.db", "schema version 99 is not one this bidwatch knows"},
      {"missing/bidwatch.db", "unable to open database file"},
  };
  for (const Case& c : cases) {
    auto store = SideStore::open(dir.file(c.file));
    ASSERT_FALSE(store) << c.file;
    EXPECT_EQ(store.error().find('\n'), std::string::npos) << store.error();
    // rfind from position 0 tests for a prefix: the message begins with the path, followed by the
    // reason.
    EXPECT_EQ(store.error().rfind(dir.file(c.file) + ": ", 0), 0u) << store.error();
    EXPECT_NE(store.error().find(c.why), std::string::npos) << store.error();
  }
}

// What an operator's sqlite3 session may do while the service runs. The service holds a
// second writable connection, as the alerts do; the sqlite3 program runs in a process of its
// own, so that its locks meet the service's as the kernel keeps them.
TEST_F(SideStoreTest, OutsideSqliteSessionLeavesTheServiceWorking) {
  const std::optional<std::string> sqlite3 = test::program_on_path("sqlite3");
  if (!sqlite3) GTEST_SKIP() << "the sqlite3 program is not installed";
  // Wrapped in an optional so that the connection can be closed at a chosen moment, before the
  // store is opened again.
  auto alerts_connection = std::make_optional(Database::open(path_, Database::Access::read_write));
  ASSERT_TRUE(*alerts_connection) << alerts_connection->error();

  const std::vector<std::string> sessions = {
      "INSERT INTO search_name (account, search, name) VALUES ('v', 'M', 'outside')",
      "VACUUM",
      "CREATE TABLE outside_note (x); DROP TABLE outside_note;",
      "PRAGMA wal_checkpoint(TRUNCATE)",
      ".backup '" + dir_.file("copy.db") + "'",
      "PRAGMA journal_mode = DELETE",  // refused while the service has the file open
      "SELECT count(*) FROM auction",
  };
  // Names the auctions 0, 1, 2 and so on. Each session takes two, one refreshed before it and one
  // after, so the writer is tried on both sides of it.
  int url = 0;
  for (const std::string& session : sessions) {
    SCOPED_TRACE(session);
    market_.listings["L"] = {{std::to_string(url), listed(std::to_string(url), 5.0f)}};
    refresh();
    test::Process outside(*sqlite3, dir_.path(), {}, {path_, session});
    ASSERT_TRUE(outside.wait_for_exit(10s)) << "sqlite3 did not end";
    // SQLite deletes the log when the last connection closes. If the outside process took itself
    // for the last, the service would go on writing to a deleted log, and its rows would be lost
    // to everyone else.
    EXPECT_TRUE(std::filesystem::exists(path_ + "-wal"))
        << "the write-ahead log went while the service still writes it";
    ++url;
    market_.listings["L"] = {{std::to_string(url), listed(std::to_string(url), 6.0f)}};
    refresh();
    EXPECT_EQ(history_of(std::to_string(url)).prices.size(), 1u);
    // A new connection sees what any newcomer would. After the first session url is 1 and there
    // are two auctions, 0 and 1, hence url + 1.
    auto fresh = Database::open(path_, Database::Access::read_only);
    ASSERT_TRUE(fresh) << fresh.error();
    auto count = fresh->prepare("SELECT count(*) FROM auction");
    ASSERT_TRUE(count) << count.error();
    ASSERT_EQ(count->step(), Statement::Step::row) << fresh->error_message();
    EXPECT_EQ(count->integer(0), url + 1);
    ++url;
  }
  // With this connection closed, those of the store are the ones left, and open() lets them go
  // before it reads the database again.
  alerts_connection.reset();
  open();  // what the service wrote after the sessions is in the file, not in a lost log
  // Seven sessions with two auctions each: all 14 must be found after the restart, including those
  // written before a VACUUM or a checkpoint.
  for (int seen = 0; seen < url; ++seen) {
    EXPECT_EQ(history_of(std::to_string(seen)).description, "Tisch " + std::to_string(seen));
  }
}

}  // namespace
}  // namespace bidwatch
