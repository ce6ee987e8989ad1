#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/status.hpp"
#include "base/unix_clock.hpp"
#include "cycle/pacing_settings.hpp"
#include "history/history_commit.hpp"
#include "history/history_pruning.hpp"
#include "history/observations.hpp"
#include "history/sqlite.hpp"

namespace bidwatch {

// The most observations of refreshes waiting for the writer at once (some megabytes).
inline constexpr std::size_t k_max_queued_observations = 100'000;

// What the writer prunes of the history (HistoryPruner), by the moments of `clock`: at
// start, then at most once in k_prune_every seconds.
struct HistoryPruning {
  RetentionSettings retention{};  // only history_days and sold_days count here
  UnixClock clock{system_unix_seconds};
  std::size_t batch = k_prune_batch;  // auctions per transaction
};

// The one thread that writes the history database. Each refresh's observations are written
// in one transaction of their own; users' changes go before them, all those queued in one
// transaction, and each is settled (HistoryCommit) once that transaction ended, so that the
// request that made it can answer once bidwatch.db holds it. Queuing never waits for the
// disk. A full queue leaves a refresh's observations out rather than hold up the refresh:
// the next refresh sees the same auctions again, so what is lost is at most a price between
// two cycles, while a refresh waiting on a slow disk would hold back every account's data.
// Users' changes are always queued. Pruning runs on the same thread when nothing is queued,
// one small transaction at a time, so that a change queued meanwhile waits for one step at
// most. What pruning would take away again is not written: an auction ended before the sold
// cutoff of its observation's moment, or a price change of one ended before the prices
// cutoff.
class HistoryWriter {
 public:
  // Prepares the writer's statements on `db` (a read-write connection whose schema is
  // current) and starts its thread; the error is SQLite's message.
  static Result<std::unique_ptr<HistoryWriter>, std::string> start(
      Database db, std::size_t max_queued = k_max_queued_observations, HistoryPruning pruning = {});
  // Writes what is queued and ends the thread.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues a refresh's observations; false when they are left out because the queue is full
  // (the first of a run of such refreshes prints one line with the count) or after close().
  bool submit(RefreshBatch batch);
  // Queues a user's change, ahead of the refreshes queued; left out only after close() (its
  // commit then settled as failed). The commit is settled once the change is written.
  HistoryCommit submit(Dismissal change);
  HistoryCommit submit(SearchNaming change);
  HistoryCommit submit(SearchScheduling change);
  HistoryCommit submit(Watching change);
  HistoryCommit submit(CalendarTokening change);

  // Waits until every change queued before the call is written (or has failed), at most
  // `limit`; false when that did not happen in time.
  bool flush(std::chrono::milliseconds limit);

  // flush(limit), then the thread ends once the queue is written; later changes are left
  // out. False when the queue was not written in time: the thread goes on, and the
  // destructor would wait for it (the program's writer is never destroyed).
  bool close(std::chrono::milliseconds limit);

  // How many refreshes' observations were left out because the queue was full.
  [[nodiscard]] std::uint64_t refreshes_left_out() const { return left_out_.load(); }

  // Waits until `passes` passes of pruning have ended since start, at most `limit`; false
  // when that did not happen in time or the thread ended first.
  bool wait_for_prune_passes(std::uint64_t passes, std::chrono::milliseconds limit);
  // The transactions pruning has committed since start.
  [[nodiscard]] std::uint64_t prune_transactions() const { return prune_transactions_.load(); }

 private:
  struct Statements;
  struct UserChange {
    HistoryChange change;
    HistoryCommit commit;
  };
  HistoryWriter(Database db, std::unique_ptr<Statements> statements, std::size_t max_queued,
                HistoryPruning pruning, std::unique_ptr<HistoryPruner> pruner);

  HistoryCommit queue_user_change(HistoryChange change);
  void run();
  // Writes `changes` in one transaction and settles their commits.
  void write_user_changes(const std::vector<UserChange>& changes);
  // None without pruning; zero when a step of pruning is due (a pass is begun when its time
  // has come); otherwise how long the thread may sleep before it looks again.
  std::optional<std::chrono::seconds> until_prune_step();
  void prune_step();
  void write(const HistoryChange& change);
  Status write_one(const HistoryChange& change);
  // Prints the line of a write that starts to fail.
  void report(const Status& written);
  Status write_refresh(const RefreshBatch& batch);
  Status write_auction(const std::string& account, const SeenAuction& seen);
  // Whether a price change seen at `at` of an auction ending at `end` (0: unknown) is
  // written: pruning would take it away again once its auction ended long ago.
  [[nodiscard]] bool keeps_prices(std::int64_t end, std::int64_t at) const;
  Status write_dismissal(const Dismissal& change);
  Status write_naming(const SearchNaming& change);
  Status write_scheduling(const SearchScheduling& change);
  Status write_watching(const Watching& change);
  Status write_tokening(const CalendarTokening& change);

  Database db_;                             // the writer thread's only
  std::unique_ptr<Statements> statements_;  // prepared on db_
  const std::size_t max_queued_;
  const HistoryPruning pruning_;
  std::unique_ptr<HistoryPruner> pruner_;  // the writer thread's; none when nothing is pruned
  std::int64_t next_pass_at_ = INT64_MIN;  // the writer thread's
  bool pruning_failing_ = false;           // the writer thread's

  std::mutex mutex_;
  std::condition_variable wake_;     // work queued, or closing
  std::condition_variable written_;  // a written count or prune_passes_ went up, or the end
  struct Queued {
    HistoryChange change;
    std::size_t observations = 0;
  };
  std::deque<Queued> queue_;              // guarded by mutex_: refreshes
  std::vector<UserChange> user_changes_;  // guarded by mutex_: written before queue_
  std::size_t queued_observations_ = 0;   // guarded by mutex_
  // Each queue in its own order: a user's change may be written before a refresh queued
  // earlier, so flush() waits for each count.
  std::uint64_t queued_count_ = 0;        // guarded by mutex_: refreshes ever queued
  std::uint64_t written_count_ = 0;       // guarded by mutex_: of those, written or failed
  std::uint64_t user_queued_count_ = 0;   // guarded by mutex_: users' changes ever queued
  std::uint64_t user_written_count_ = 0;  // guarded by mutex_: of those, settled
  bool closing_ = false;                  // guarded by mutex_
  bool ended_ = false;                    // guarded by mutex_
  bool behind_ = false;                   // guarded by mutex_: left refreshes out since a write
  std::uint64_t prune_passes_ = 0;        // guarded by mutex_: passes of pruning ended
  std::atomic<std::uint64_t> left_out_{0};
  std::atomic<std::uint64_t> prune_transactions_{0};
  bool failing_ = false;  // the writer thread's: the last write failed and was reported

  std::thread thread_;  // last: it starts once everything above is set up
};

}  // namespace bidwatch
