/*
 * Drives the history writer on SQLite databases in temporary directories and checks which auctions
 * an age limit strips of their prices or removes, how the work is cut into transactions, when a
 * pass is due, and that expired data is refused on writing. Auctions go in through a writer, which
 * is closed before the results are read back over separate read-only connections. Where old
 * auctions must exist first, a writer without retention records them, and a second one on the same
 * path then prunes. Pruning gets its clock from the test, so the limits can be checked to the
 * second.
 */
#include "history/history_pruning.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/history_reads.hpp"
#include "history/history_writer.hpp"
#include "history/schema.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_day = std::int64_t{24} * 60 * 60;
constexpr std::int64_t k_now = 1'700'000'000 + 200 * k_day;  // when pruning runs
// Longer ago than both limits of 30 and 60 days but within 90, so an auction dated by its sighting
// counts in the 90-day statistics and not in the 30-day ones.
constexpr std::int64_t k_recorded = k_now - 70 * k_day;      // when the auctions were seen

// Brings the schema up to date before the writer gets the connection. On a database that is
// already current the migration has nothing to do, so one path can be opened again and again.
Database open_current(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_write);
  EXPECT_TRUE(db) << db.error();
  Status migrated = migrate(*db, history_migrations());
  EXPECT_TRUE(migrated) << migrated.message();
  return std::move(db).value();
}

// Null when the writer cannot start, which callers check before using it. The default `pruning`
// removes nothing, so auctions already past the limits can be recorded.
std::unique_ptr<HistoryWriter> start_writer(const std::string& path, HistoryPruning pruning = {}) {
  auto writer = HistoryWriter::start(open_current(path), k_max_queued_observations, pruning);
  EXPECT_TRUE(writer) << writer.error();
  return writer ? std::move(writer).value() : nullptr;
}

// An auction of search "L" of account "u" as a refresh saw it.
SeenAuction seen(const std::string& url, float price, std::int64_t end, bool final,
                 std::int64_t at) {
  return {"L", url, "Tisch " + url, price, end, final, at};
}

// The table name is joined into the text because an SQL parameter cannot stand for a table. The
// connection is a new one, so it counts committed rows.
std::int64_t count_rows(const std::string& path, const std::string& table) {
  auto db = Database::open(path, Database::Access::read_only);
  EXPECT_TRUE(db) << db.error();
  auto count = db->prepare("SELECT count(*) FROM " + table);
  EXPECT_TRUE(count) << count.error();
  EXPECT_EQ(count->step(), Statement::Step::row);
  return count->integer(0);
}

// Empty when the history holds no such auction. One that merely lost its prices still comes back,
// with an empty price list; kept_of relies on that difference.
std::optional<AuctionHistory> auction_of(const std::string& path, const std::string& url) {
  auto db = Database::open(path, Database::Access::read_only);
  EXPECT_TRUE(db) << db.error();
  auto history = read_auction_history(*db, "u", url, std::nullopt);
  EXPECT_TRUE(history) << history.error();
  return history ? *history : std::nullopt;
}

// Statistics are reckoned at k_now, so their 30 and 90 days are measured from the same moment as
// the pruning limits.
SearchHistory search_of(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_only);
  EXPECT_TRUE(db) << db.error();
  auto history = read_search_history(*db, "u", "L", k_now);
  EXPECT_TRUE(history) << history.error();
  return history ? *history : SearchHistory{};
}

// What the history still holds of an auction.
enum class Kept { whole, final_price_only, nothing };

struct Recorded {
  std::string url;
  std::int64_t end;  // 0: unknown
  // Applies to the second sighting; record_auctions stores the first one as not final.
  bool final;
};

// Around both limits of 30 and 60 days; the auction of unknown end was seen final 70 days
// ago, which is when it counts as sold.
const Recorded k_recorded_auctions[] = {
    {"ended-30d", k_now - 30 * k_day, true},
    {"ended-30d-1s", k_now - 30 * k_day - 1, true},
    {"ended-60d", k_now - 60 * k_day, true},
    {"ended-60d-1s", k_now - 60 * k_day - 1, true},
    {"end-unknown", 0, true},
    {"running", k_now + k_day, false},
};

// Each auction seen twice: at 5 €, then at 6 € (final when it is).
void record_auctions(const std::string& path) {
  auto writer = start_writer(path);
  ASSERT_TRUE(writer);
  // The sightings go in as two batches 60 seconds apart, so the price changes between them and the
  // final price, 6, differs from the first.
  for (int i = 0; i < 2; ++i) {
    RefreshBatch batch{"u", {}, {}};
    for (const Recorded& r : k_recorded_auctions) {
      batch.auctions.push_back(
          seen(r.url, 5.0f + static_cast<float>(i), r.end, r.final && i == 1, k_recorded + 60 * i));
    }
    ASSERT_TRUE(writer->submit(std::move(batch)));
  }
  // submit hands the batch over to be written; closing waits for that, so the next connection
  // finds everything recorded.
  ASSERT_TRUE(writer->close(10s));
}

// Prunes the history at `path` as `retention` says, one pass at k_now; the transactions it
// took.
std::uint64_t prune(const std::string& path, const RetentionSettings& retention,
                    std::size_t batch = k_prune_batch) {
  auto writer =
      start_writer(path, {.retention = retention, .clock = [] { return k_now; }, .batch = batch});
  EXPECT_TRUE(writer);
  if (!writer) return 0;
  // The pass runs on the writer's own schedule, so the transaction count is read after the pass
  // has finished. Retention that prunes nothing skips the wait.
  if (prunes_history(retention)) {
    EXPECT_TRUE(writer->wait_for_prune_passes(1, 10s));
  }
  const std::uint64_t transactions = writer->prune_transactions();
  EXPECT_TRUE(writer->close(10s));
  return transactions;
}

// An empty price list is enough for final_price_only; whether the final price is right is for the
// caller to check.
Kept kept_of(const std::optional<AuctionHistory>& auction) {
  if (!auction) return Kept::nothing;
  return auction->prices.empty() ? Kept::final_price_only : Kept::whole;
}

// Both limits are strict: with 30 history days the auction that ended exactly 30 days ago stays
// whole, and the one that ended a second earlier loses its prices. The auction of unknown end
// stays whole in each case, although its last sighting is older than both limits.
TEST(HistoryPruningTest, AuctionsEndedBeforeEachLimitLoseTheirPricesOrLeave) {
  struct Case {
    RetentionSettings retention;
    std::vector<Kept> kept;  // in the order of k_recorded_auctions
    // One in each case: just "ended-30d" lies within 30 days, and no limit here reaches it.
    std::size_t sold_30;
    // Five final auctions lie within 90 days. Losing the prices leaves the count alone, as the
    // final price remains; sold_days = 60 takes "ended-60d-1s" away and leaves four.
    std::size_t sold_90;
  };
  constexpr Kept whole = Kept::whole;
  constexpr Kept final_only = Kept::final_price_only;
  constexpr Kept nothing = Kept::nothing;
  const Case cases[] = {
      {{}, {whole, whole, whole, whole, whole, whole}, 1, 5},
      {{.history_days = 30}, {whole, final_only, final_only, final_only, whole, whole}, 1, 5},
      {{.sold_days = 60}, {whole, whole, whole, nothing, whole, whole}, 1, 4},
      {{.history_days = 30, .sold_days = 60},
       {whole, final_only, final_only, nothing, whole, whole},
       1,
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("history_days " + std::to_string(c.retention.history_days) + ", sold_days " +
                 std::to_string(c.retention.sold_days));
    test::TempDir dir;
    const std::string path = dir.file("bidwatch.db");
    record_auctions(path);
    prune(path, c.retention);
    for (std::size_t i = 0; i < c.kept.size(); ++i) {
      const Recorded& r = k_recorded_auctions[i];
      const std::optional<AuctionHistory> auction = auction_of(path, r.url);
      EXPECT_EQ(kept_of(auction), c.kept[i]) << r.url;
      // The final price has to outlive the price list. The running auction is passed over because
      // it has none.
      if (auction && r.final) {
        EXPECT_EQ(auction->final_price, 6.0) << r.url;
      }
    }
    const SearchHistory search = search_of(path);
    EXPECT_EQ(search.sold_30.count, c.sold_30);
    EXPECT_EQ(search.sold_90.count, c.sold_90);
  }
}

// With 1200 auctions and a batch of 500 a pass takes 500, 500 and 200. The short last batch ends
// it, with no extra empty transaction, hence three.
TEST(HistoryPruningTest, ManyOldAuctionsArePrunedInSmallTransactions) {
  struct Case {
    RetentionSettings retention;
    std::int64_t auctions_left;
  };
  const Case cases[] = {
      {{.history_days = 30}, 1200},
      {{.sold_days = 30}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("history_days " + std::to_string(c.retention.history_days) + ", sold_days " +
                 std::to_string(c.retention.sold_days));
    test::TempDir dir;
    const std::string path = dir.file("bidwatch.db");
    {
      auto writer = start_writer(path);
      ASSERT_TRUE(writer);
      RefreshBatch batch{"u", {}, {}};
      for (int i = 0; i < 1200; ++i) {
        // The ends are a second apart; the latest is 1199 seconds, about 20 minutes, past the
        // 40-day mark, so each auction is still older than 30 days.
        batch.auctions.push_back(
            seen("a" + std::to_string(i), 1.0f, k_now - 40 * k_day + i, true, k_recorded));
      }
      ASSERT_TRUE(writer->submit(std::move(batch)));
      ASSERT_TRUE(writer->close(10s));
    }
    // Without this check, finding no rows after pruning would prove nothing.
    ASSERT_EQ(count_rows(path, "price_change"), 1200);

    EXPECT_EQ(prune(path, c.retention, 500), 3u) << "500, 500 and 200 auctions";
    EXPECT_EQ(count_rows(path, "price_change"), 0);
    EXPECT_EQ(count_rows(path, "auction"), c.auctions_left);
  }
}

TEST(HistoryPruningTest, PassRunsAtStartThenOncePerHour) {
  test::TempDir dir;
  const std::string path = dir.file("bidwatch.db");
  // Atomic because the test sets it while the writer may be reading it. Declared before the
  // writer, whose clock refers to it, so that it outlives the writer.
  std::atomic<std::int64_t> now{k_now};
  auto writer = start_writer(
      path, {.retention = {.history_days = 30}, .clock = [&now] { return now.load(); }});
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->wait_for_prune_passes(1, 10s)) << "the pass at start";

  // Each change written makes the writer look at the clock again; the second is written
  // only after the writer looked once the first was.
  auto write_two_changes = [&] {
    for (int i = 0; i < 2; ++i) {
      writer->submit(SearchNaming{"u", "L", "Tische " + std::to_string(i)});
      ASSERT_TRUE(writer->flush(10s));
    }
  };
  now = k_now + k_prune_every - 1;
  write_two_changes();
  // The flushes have already made the writer look at the clock, so no waiting is needed to see
  // that no pass ran. At exactly k_prune_every the next one is due.
  EXPECT_FALSE(writer->wait_for_prune_passes(2, 0ms)) << "less than an hour later";

  now = k_now + k_prune_every;
  write_two_changes();
  EXPECT_TRUE(writer->wait_for_prune_passes(2, 10s)) << "an hour later";
  EXPECT_TRUE(writer->close(10s));
}

// The pass at start finds an empty database and the fixed clock makes no other due, so what is
// missing afterwards was held back on writing. 61 days exceeds both limits, 31 just the one for
// prices, 29 neither.
TEST(HistoryPruningTest, WhatPruningWouldTakeAwayIsNotWritten) {
  test::TempDir dir;
  const std::string path = dir.file("bidwatch.db");
  auto writer = start_writer(
      path, {.retention = {.history_days = 30, .sold_days = 60}, .clock = [] { return k_now; }});
  ASSERT_TRUE(writer);
  RefreshBatch batch{"u", {}, {}};
  batch.auctions = {seen("ended-61d", 7.0f, k_now - 61 * k_day, true, k_now),
                    seen("ended-31d", 8.0f, k_now - 31 * k_day, true, k_now),
                    seen("ended-29d", 9.0f, k_now - 29 * k_day, true, k_now)};
  ASSERT_TRUE(writer->submit(std::move(batch)));
  ASSERT_TRUE(writer->close(10s));

  EXPECT_EQ(auction_of(path, "ended-61d"), std::nullopt);
  const std::optional<AuctionHistory> ended_31 = auction_of(path, "ended-31d");
  ASSERT_TRUE(ended_31);
  EXPECT_EQ(kept_of(ended_31), Kept::final_price_only);
  EXPECT_EQ(ended_31->final_price, 8.0);
  EXPECT_EQ(kept_of(auction_of(path, "ended-29d")), Kept::whole);
  // The auctions that ended 31 and 29 days ago; a final price without a price list still counts as
  // sold.
  EXPECT_EQ(search_of(path).sold_90.count, 2u);
}

}  // namespace
}  // namespace bidwatch
