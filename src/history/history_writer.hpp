#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/status.hpp"
#include "history/observations.hpp"
#include "history/sqlite.hpp"

namespace bidwatch {

// The most observations of refreshes waiting for the writer at once (some megabytes).
inline constexpr std::size_t k_max_queued_observations = 100'000;

// The one thread that writes the history database: each change queued is written in one
// transaction of its own. Queuing never waits for the disk. A full queue leaves a refresh's
// observations out rather than hold up the refresh: the next refresh sees the same auctions
// again, so what is lost is at most a price between two cycles, while a refresh waiting on
// a slow disk would hold back every account's data. Users' changes are always queued.
class HistoryWriter {
 public:
  // Prepares the writer's statements on `db` (a read-write connection whose schema is
  // current) and starts its thread; the error is SQLite's message.
  static Result<std::unique_ptr<HistoryWriter>, std::string> start(
      Database db, std::size_t max_queued = k_max_queued_observations);
  // Writes what is queued and ends the thread.
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Queues a refresh's observations; false when they are left out because the queue is full
  // (the first of a run of such refreshes prints one line with the count) or after close().
  bool submit(RefreshBatch batch);
  // Queues a user's change; left out only after close().
  void submit(Dismissal change);
  void submit(SearchNaming change);
  void submit(SearchScheduling change);

  // Waits until every change queued before the call is written (or has failed), at most
  // `limit`; false when that did not happen in time.
  bool flush(std::chrono::milliseconds limit);

  // flush(limit), then the thread ends once the queue is written; later changes are left
  // out. False when the queue was not written in time: the thread goes on, and the
  // destructor would wait for it (the program's writer is never destroyed).
  bool close(std::chrono::milliseconds limit);

  // How many refreshes' observations were left out because the queue was full.
  [[nodiscard]] std::uint64_t refreshes_left_out() const { return left_out_.load(); }

 private:
  struct Statements;
  HistoryWriter(Database db, std::unique_ptr<Statements> statements, std::size_t max_queued);

  void queue(HistoryChange change, std::size_t observations);
  void run();
  void write(const HistoryChange& change);
  Status write_refresh(const RefreshBatch& batch);
  Status write_auction(const std::string& account, const SeenAuction& seen);
  Status write_dismissal(const Dismissal& change);
  Status write_naming(const SearchNaming& change);
  Status write_scheduling(const SearchScheduling& change);

  Database db_;                             // the writer thread's only
  std::unique_ptr<Statements> statements_;  // prepared on db_
  const std::size_t max_queued_;

  std::mutex mutex_;
  std::condition_variable wake_;     // work queued, or closing
  std::condition_variable written_;  // written_count_ went up, or the thread ended
  struct Queued {
    HistoryChange change;
    std::size_t observations = 0;
  };
  std::deque<Queued> queue_;             // guarded by mutex_
  std::size_t queued_observations_ = 0;  // guarded by mutex_
  std::uint64_t queued_count_ = 0;       // guarded by mutex_: changes ever queued
  std::uint64_t written_count_ = 0;      // guarded by mutex_: of those, written or failed
  bool closing_ = false;                 // guarded by mutex_
  bool ended_ = false;                   // guarded by mutex_
  bool behind_ = false;                  // guarded by mutex_: left refreshes out since a write
  std::atomic<std::uint64_t> left_out_{0};
  bool failing_ = false;  // the writer thread's: the last write failed and was reported

  std::thread thread_;  // last: it starts once everything above is set up
};

}  // namespace bidwatch
