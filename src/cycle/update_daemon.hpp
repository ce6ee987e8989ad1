#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/metrics.hpp"
#include "base/status.hpp"
#include "base/unix_clock.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/pacing_settings.hpp"
#include "records/records.hpp"
#include "scrape/market_settings.hpp"
#include "store/accounts_file_writer.hpp"
#include "store/file_system.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The pause between the program's update cycles.
inline constexpr std::chrono::seconds k_cycle_pause{30};

// The background loop that keeps the store fresh and the accounts file current: each cycle
// starts one refresh thread per account, writes the file without waiting for them (on a
// thread less urgent than theirs), and pauses. Every refresh thread is joined: those that
// ended at the next cycle, the rest by join_refreshes(). A refresh puts its result back only if the
// account was not saved meanwhile, and an account whose previous refresh still runs is left
// to it. When the last refresh running ends, the memory they freed goes back to the system. Before
// the refreshes start, auctions ended longer ago than `retention` allows are removed, as a save
// would.
class UpdateDaemon {
 public:
  // The refreshed form of the account of that name, which stays unchanged.
  using Refresh = std::function<Account(const std::string& name, const Account&)>;

  // `store` and `metrics` must outlive every refresh thread the daemon starts, `files` the
  // daemon. Cycles, refreshes and writes of the file are counted in `metrics`; the
  // retention's moments come from `now`.
  UpdateDaemon(AccountStore& store, std::string file_path, std::chrono::milliseconds pause,
               Refresh refresh, FileSystem& files = posix_file_system(),
               ProcessMetrics& metrics = process_metrics(), RetentionSettings retention = {},
               UnixClock now = system_unix_seconds);

  // Called at the start of each cycle with the accounts it refreshes, before their refresh
  // threads start. Set it before the first cycle.
  using CycleStart = std::function<void(const StoreMap& accounts)>;
  void on_cycle_start(CycleStart start) { cycle_start_ = std::move(start); }

  // One cycle: ">>> Running update...", the refresh threads, the file, ">>> Done.".
  void run_cycle();

  // Cycles separated by the pause, the first at once, until stop() is called: then the cycle
  // in progress ends and run() returns. From one thread at a time.
  void run();

  // Ends run() after its cycle in progress, or at once during the pause; no cycle starts
  // afterwards. From any thread, also before run().
  void stop();

  // Writes the file from the store one last time, once a cycle's write in progress is done;
  // no cycle writes it afterwards. For the end of the program: a failure prints no line, the
  // caller says what it means.
  Status write_final_file();

  // The writer of the file, which saves and edits use to be on disk before they are answered.
  [[nodiscard]] AccountsFileWriter& file_writer() { return file_writer_; }

  // Waits for every refresh thread still running to end. Call after stop() and once run()
  // has returned (or never ran); a refresh ends soon only if its marketplace stops too
  // (stoppable_marketplace).
  void join_refreshes();

  // Joins the refresh threads (join_refreshes), so that none outlives what it uses.
  ~UpdateDaemon();
  UpdateDaemon(UpdateDaemon&&) = delete;

 private:
  struct RefreshThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };

  void start_refresh(const std::string& name, const StoredAccount& stored);
  void join_ended_refreshes();

  AccountStore& store_;
  std::chrono::milliseconds pause_;
  Refresh refresh_;
  ProcessMetrics& metrics_;
  RetentionSettings retention_;
  UnixClock now_;
  CycleStart cycle_start_;
  AccountsFileWriter file_writer_;
  std::mutex stop_mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;  // guarded by stop_mutex_
  std::mutex threads_mutex_;
  std::vector<RefreshThread> refresh_threads_;  // guarded by threads_mutex_
};

// Bounds the allocator's arenas to twice the processors the process may run on (at least 8):
// fewer than the threads running at once would make them wait for each other, many more
// keep what a cycle's thousand refresh threads freed spread out and resident. For main,
// before any thread exists.
void bound_allocator_arenas();

// The refresh of the real marketplace at `settings`: Account::updated, whatever the name.
// It keeps its own copy of `settings`.
[[nodiscard]] UpdateDaemon::Refresh live_refresh(const MarketSettings& settings);

// The refresh on `market` (refresh_account), whatever the name; every copy of the refresh
// shares the one marketplace, and so a paced one's record of what it fetched when.
[[nodiscard]] UpdateDaemon::Refresh marketplace_refresh(Marketplace market);

}  // namespace bidwatch
