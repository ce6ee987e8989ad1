#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

namespace bidwatch {

// How a change handed to the history writer ended, as its waiter sees it.
enum class CommitOutcome {
  committed,  // bidwatch.db holds it (the transaction that holds it is committed)
  failed,     // its transaction failed: the writer said why on the console
  late,       // not known within the wait: the writer is held up, the change still queued
};

// The commit of one change queued for the history writer: the writer settles it once the
// transaction that holds the change has ended, a request waits for it (bounded) before it
// answers. Copies share one state; safe from any thread.
class HistoryCommit {
 public:
  HistoryCommit();
  // A commit with nothing to wait for (a change that changed nothing).
  static HistoryCommit settled(bool committed);

  // By the writer, once: whether the change is committed.
  void settle(bool committed) const;
  // The outcome once the writer settled it, waiting at most `limit`; late when it did not.
  [[nodiscard]] CommitOutcome wait(std::chrono::milliseconds limit) const;

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable settled;
    std::optional<bool> committed;  // guarded by mutex
  };
  std::shared_ptr<State> state_;
};

}  // namespace bidwatch
