/*
 * Runs the daemon's update cycles against a real account store and an accounts file in a temporary
 * directory, and checks how refreshes, file writes and printed lines follow one another. A cycle
 * starts refreshes on threads of their own and writes the file without waiting for a slow one, so
 * most tests hold a refresh back to fix which state the write sees. Results land in the store and
 * reach the file with a later cycle. A held refresh has to be released before the daemon goes out
 * of scope, because its destructor waits for the refreshes it started.
 */
#include "cycle/update_daemon.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "base/console.hpp"
#include "records/json_reader.hpp"
#include "support/captured_output.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

// A refresh that marks what it refreshed and can be held back per account.
class FakeRefresh {
 public:
  // Refreshes of `name` wait until `release` is called.
  void hold(const std::string& name) {
    std::lock_guard lock(mutex_);
    held_.insert(name);
  }
  void release() {
    std::lock_guard lock(mutex_);
    // Lifts the holds on all names at once, and several refreshes may be waiting, so all of them
    // are woken.
    held_.clear();
    changed_.notify_all();
  }
  int calls(const std::string& name) {
    std::lock_guard lock(mutex_);
    // A name that was never refreshed gets a fresh entry here and reads as 0.
    return calls_[name];
  }
  // The queries of the accounts it was last given, by the name of their first query.
  std::set<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  // The returned function keeps a pointer to this object, so the object has to outlive every
  // refresh thread that uses it.
  UpdateDaemon::Refresh function() {
    return [this](const std::string&, const Account& account) {
      // Holds and counts go by the first query's key, not by the account's name. An account
      // without queries would have no first element to read.
      std::string name = account.queries.begin()->first;
      std::unique_lock lock(mutex_);
      // Counted before the wait, so a refresh that is being held already shows in `calls`.
      ++calls_[name];
      seen_.insert(name);
      // Waiting gives up the mutex, so `release` and `calls` can run meanwhile. After 20 s the
      // refresh goes on even if still held, which keeps a test without a release from hanging for
      // good.
      changed_.wait_for(lock, 20s, [&] { return !held_.contains(name); });
      Account refreshed = account;
      // 42 marks a refreshed query: new queries start at 0, and a float holds 42 exactly, so
      // `refreshed` can compare with ==.
      for (auto& [url, query] : refreshed.queries) query.avg_price = 42.0f;
      return refreshed;
    };
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  std::map<std::string, int> calls_;
  std::set<std::string> seen_;
};

Account account_with_query(const std::string& url) {
  Account account;
  account.queries[url] = Query{};
  return account;
}

// The account must exist, or `at` throws, and it must have at least one query.
bool refreshed(const StoreSnapshot& snapshot, const std::string& name) {
  return snapshot->at(name).account->queries.begin()->second.avg_price == 42.0f;
}

// The text of `avg_price` as the accounts file holds it for the query under `url`.
std::string written_avg_price(const std::string& file, const std::string& url) {
  // Searches the text instead of parsing it: the first `avg_price` after the query's key is cut at
  // the next comma or line end, so `"avg_price": 0.0,` gives "0.0".
  const std::string field = "\"avg_price\": ";
  std::size_t query = file.find("\"" + url + "\": {");
  if (query == std::string::npos) return "no query " + url;
  std::size_t value = file.find(field, query) + field.size();
  return file.substr(value, file.find_first_of(",\n", value) - value);
}

// Waits, bounded, until no refresh thread of `store` runs.
bool wait_idle(const AccountStore& store) {
  // At most 1000 sleeps of 10 ms, about 10 s in all.
  for (int i = 0; i < 1000 && store.refreshes_running() > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  // Asks the store again, so a refresh that ended during the last sleep still counts as finished.
  return store.refreshes_running() == 0;
}

class UpdateDaemonTest : public ::testing::Test {
 protected:
  // Refresh threads use `store` and `refresh`, which are destroyed with the fixture, so none may
  // still run after this.
  void TearDown() override {
    // Released first, because a hold can last 20 s while `wait_idle` gives up after about 10 s.
    refresh.release();
    ASSERT_TRUE(wait_idle(store)) << "refresh threads still running";
  }

  // The brace list builds the daemon directly in the caller's object, without a copy or move. The
  // 1 ms pause plays no part in tests that call `run_cycle` themselves.
  UpdateDaemon make_daemon() { return {store, dir.file("accounts.json"), 1ms, refresh.function()}; }
  std::string file() { return test::read_file(dir.file("accounts.json")); }

  test::TempDir dir;
  AccountStore store;
  FakeRefresh refresh;
};

TEST_F(UpdateDaemonTest, EmptyStoreWritesAnEmptyMapAndBothLines) {
  test::capture_stdout();
  make_daemon().run_cycle();
  EXPECT_EQ(test::captured_stdout(), ">>> Running update...\n>>> Done.\n");
  EXPECT_EQ(file(), "{}");
}

// The real file system, printing a line with what the file holds once the write is
// complete, so that standard output shows the order of that moment and the daemon's lines.
class AnnouncingFileSystem : public PosixFileSystem {
 public:
  explicit AnnouncingFileSystem(std::string file) : file_(std::move(file)) {}
  void sync_directory(const std::string& directory) override {
    // The real sync comes first; printing before it would announce a write that is not yet
    // complete.
    PosixFileSystem::sync_directory(directory);
    print_line("written: " + test::read_file(file_));
  }

 private:
  std::string file_;
};

TEST_F(UpdateDaemonTest, DoneComesAfterTheFileIsWritten) {
  // With old content in place, an announcement made before the new file took its name would print
  // "written: old".
  test::write_file(dir.file("accounts.json"), "old");
  AnnouncingFileSystem files(dir.file("accounts.json"));
  test::capture_stdout();
  UpdateDaemon(store, dir.file("accounts.json"), 1ms, refresh.function(), files).run_cycle();
  EXPECT_EQ(test::captured_stdout(), ">>> Running update...\nwritten: {}\n>>> Done.\n");
}

// The niceness of the calling thread alone.
int own_niceness() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// The real file system, noting the niceness of the thread that writes the file.
class NicenessNotingFileSystem : public PosixFileSystem {
 public:
  int write(int fd, std::string_view data) override {
    // Niceness belongs to the single thread on Linux, so it has to be read here, on the thread
    // that does the writing.
    writer_niceness = own_niceness();
    return PosixFileSystem::write(fd, data);
  }
  int writer_niceness = 0;  // read once the write has been waited for
};

TEST_F(UpdateDaemonTest, CycleWritesTheFileLessUrgentlyThanItsThreadsButTheFinalWriteNot) {
  const int niceness = own_niceness();
  // 19 is the highest niceness on Linux, so no writer could be above it and the comparison below
  // could not hold.
  if (niceness >= 19) GTEST_SKIP() << "this thread runs at the lowest priority already";
  NicenessNotingFileSystem files;
  UpdateDaemon daemon(store, dir.file("accounts.json"), 1ms, refresh.function(), files);
  daemon.run_cycle();
  EXPECT_GT(files.writer_niceness, niceness);
  EXPECT_EQ(own_niceness(), niceness);  // the cycle's own thread is left as it was
  EXPECT_EQ(file(), "{}");
  EXPECT_TRUE(daemon.write_final_file().ok());
  // The cycle left a higher value in this field, so finding the caller's own niceness shows that
  // the final write went through `write` and noted it anew.
  EXPECT_EQ(files.writer_niceness, niceness);
}

TEST_F(UpdateDaemonTest, CountsCyclesRefreshesAndWrites) {
  ProcessMetrics metrics;
  // The first "held" is the account's name, the second its query's key; the hold below matches the
  // key.
  store.replace_all({{"held", account_with_query("held")}});
  refresh.hold("held");
  test::capture_stdout();
  UpdateDaemon daemon(store, dir.file("accounts.json"), 1ms, refresh.function(),
                      posix_file_system(), metrics);
  daemon.run_cycle();
  // The directory `missing` does not exist, so this write fails. It shares `metrics` with the
  // first daemon, which gives two writes in total, one of them failed.
  EXPECT_FALSE(UpdateDaemon(store, dir.file("missing/accounts.json"), 1ms, refresh.function(),
                            posix_file_system(), metrics)
                   .write_final_file()
                   .ok());
  test::captured_stdout();
  EXPECT_EQ(metrics.update_cycles.load(), 1u);
  EXPECT_GT(metrics.last_cycle_end_steady_nanoseconds.load(), 0);
  EXPECT_GT(metrics.last_cycle_end_unix_milliseconds.load(), 0);
  EXPECT_EQ(metrics.refreshes_running.load(), 1);
  EXPECT_EQ(metrics.file_writes.load(), 2u);
  EXPECT_EQ(metrics.file_write_failures.load(), 1u);
  EXPECT_TRUE(metrics.last_file_write_failed.load());
  // The only refresh is held, so both daemons write the same unchanged store and the size on disk
  // fits either write.
  EXPECT_EQ(metrics.last_file_write_bytes.load(), file().size());

  refresh.release();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (metrics.refreshes_running.load() != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(metrics.refreshes_running.load(), 0);  // and the thread is done with `metrics`
}

TEST_F(UpdateDaemonTest, RefreshReachesTheFileWithTheNextCycle) {
  store.replace_all({{"alice", account_with_query("a")}});
  refresh.hold("a");  // the refresh lands only after the first write
  UpdateDaemon daemon = make_daemon();
  test::capture_stdout();
  daemon.run_cycle();
  test::captured_stdout();
  auto first = read_account_map(file());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("alice").queries.at("a").avg_price, 0.0f);

  refresh.release();
  ASSERT_TRUE(wait_idle(store));
  EXPECT_TRUE(refreshed(store.snapshot(), "alice"));
  test::capture_stdout();
  // Writes the 42 that landed since the first cycle. Another refresh may start here, but it sets
  // the same value.
  daemon.run_cycle();
  test::captured_stdout();
  EXPECT_NE(file().find("\"avg_price\": 42.0"), std::string::npos) << file();
}

TEST_F(UpdateDaemonTest, SlowAccountDelaysNeitherTheFileNorOthers) {
  store.replace_all({{"slow", account_with_query("s")}, {"fast", account_with_query("f")}});
  refresh.hold("s");
  auto start = std::chrono::steady_clock::now();
  test::capture_stdout();
  UpdateDaemon daemon = make_daemon();
  daemon.run_cycle();
  test::captured_stdout();
  // A cycle that waited for the held refresh would take up to 20 s, well over this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The fast refresh may or may not have landed before the write; the held one cannot have.
  EXPECT_EQ(written_avg_price(file(), "s"), "0.0") << file();
  for (int i = 0; i < 500 && !refreshed(store.snapshot(), "fast"); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(refreshed(store.snapshot(), "fast"));
  EXPECT_FALSE(refreshed(store.snapshot(), "slow"));
  refresh.release();  // the daemon joins its refreshes as it goes
}

TEST_F(UpdateDaemonTest, GoingWaitsForTheRefreshesItStarted) {
  store.replace_all({{"alice", account_with_query("a")}});
  refresh.hold("a");
  // Declared outside the block so that it can be joined after the daemon's destructor has
  // returned.
  std::thread releaser;
  test::capture_stdout();
  {
    // The daemon is destroyed at the end of this block, while the refresh is still held for about
    // 200 ms more.
    UpdateDaemon daemon = make_daemon();
    daemon.run_cycle();
    releaser = std::thread([this] {
      std::this_thread::sleep_for(200ms);
      refresh.release();
    });
  }
  test::captured_stdout();
  releaser.join();
  // Read once, without `wait_idle`, since polling would hide a thread that outlived the daemon.
  EXPECT_EQ(store.refreshes_running(), 0u);  // joined, not left behind
  EXPECT_TRUE(refreshed(store.snapshot(), "alice"));
}

TEST_F(UpdateDaemonTest, RunEndsAtStopAndAStoppedMarketplaceDropsTheRefreshQuietly) {
  Account account = account_with_query("http://m.example/list");
  store.replace_all({{"alice", account}});
  auto stop = std::make_shared<MarketStop>();
  std::atomic<int> listings{0};
  Marketplace market =
      stoppable_marketplace({[&](const std::string&) {
                               ++listings;
                               stop->stop();  // the program ends while this fetch is in flight
                               // This auction arrives after the stop and has to be dropped; the
                               // store is checked below to have none.
                               return AuctionMap{{"http://m.example/1", Auction{}}};
                             },
                             [](Auction&) { return PageAnswer{}; }},
                            stop);
  // The 10 s pause is longer than the 5 s allowed below, so the test passes only if `stop` cuts
  // the pause short.
  UpdateDaemon daemon(store, dir.file("accounts.json"), 10s, marketplace_refresh(market));
  test::capture_stdout();
  std::thread cycles([&] { daemon.run(); });
  for (int i = 0; i < 500 && listings.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  const auto asked = std::chrono::steady_clock::now();
  daemon.stop();
  cycles.join();  // during the pause: at once, not after 10 s
  daemon.join_refreshes();
  const std::string out = test::captured_stdout();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  EXPECT_EQ(listings.load(), 1);
  EXPECT_EQ(out, ">>> Running update...\n>>> Done.\n");  // no line of a failed refresh
  EXPECT_TRUE(store.snapshot()->at("alice").account->queries.begin()->second.auctions.empty());
  EXPECT_TRUE(store.try_begin_refresh("alice")) << "the dropped refresh still counts as running";
  // Ends the refresh that the check above began, as `TearDown` expects none to be running.
  store.abandon_refresh("alice");
}

TEST_F(UpdateDaemonTest, SaveDuringARefreshSurvivesAndIsRefreshedNext) {
  store.replace_all({{"alice", account_with_query("old")}});
  refresh.hold("old");
  UpdateDaemon daemon = make_daemon();
  test::capture_stdout();
  daemon.run_cycle();
  // The held refresh works on a copy that has only "old". If its result replaced the account, this
  // saved query would be lost.
  store.put_saved({{"alice", account_with_query("saved")}});
  refresh.release();
  ASSERT_TRUE(wait_idle(store));
  StoreSnapshot after_refresh = store.snapshot();
  EXPECT_TRUE(after_refresh->at("alice").account->queries.contains("saved"));
  // The refresh marked its own copy with 42, so an unmarked query here means that the outdated
  // result was not stored.
  EXPECT_FALSE(refreshed(after_refresh, "alice"));

  daemon.run_cycle();
  test::captured_stdout();
  ASSERT_TRUE(wait_idle(store));
  EXPECT_TRUE(refreshed(store.snapshot(), "alice"));
  EXPECT_TRUE(refresh.seen().contains("saved"));
}

TEST_F(UpdateDaemonTest, RefreshLongerThanACycleIsNotStartedTwice) {
  store.replace_all({{"alice", account_with_query("a")}, {"bob", account_with_query("b")}});
  refresh.hold("a");
  UpdateDaemon daemon = make_daemon();
  test::capture_stdout();
  for (int cycle = 0; cycle < 3; ++cycle) {
    daemon.run_cycle();
    // Waits until b's refresh of this cycle has begun: in cycle 0 until its count is 1, in cycle 2
    // until it is 3.
    for (int i = 0; i < 500 && refresh.calls("b") <= cycle; ++i) std::this_thread::sleep_for(10ms);
    // Then waits until only the held refresh is left. Otherwise the next cycle could find b still
    // running and pass over it, and b's count would end below 3.
    for (int i = 0; i < 500 && store.refreshes_running() > 1; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  test::captured_stdout();
  EXPECT_EQ(refresh.calls("a"), 1);
  EXPECT_EQ(refresh.calls("b"), 3);
  refresh.release();
}

}  // namespace
}  // namespace bidwatch
