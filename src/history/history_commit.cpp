/*
 * Hands the result of one queued change from the thread that settles it to those waiting, through
 * an optional that all copies share.
 */
#include "history/history_commit.hpp"

namespace bidwatch {

HistoryCommit::HistoryCommit() : state_(std::make_shared<State>()) {}

HistoryCommit HistoryCommit::settled(bool committed) {
  HistoryCommit commit;
  commit.settle(committed);
  return commit;
}

void HistoryCommit::settle(bool committed) const {
  {
    std::lock_guard lock(state_->mutex);
    state_->committed = committed;
  }
  state_->settled.notify_all();
}

CommitOutcome HistoryCommit::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // The predicate is checked before sleeping, so a commit settled earlier returns at once.
  if (!state_->settled.wait_for(lock, limit, [&] { return state_->committed.has_value(); })) {
    return CommitOutcome::late;
  }
  return *state_->committed ? CommitOutcome::committed : CommitOutcome::failed;
}

}  // namespace bidwatch
