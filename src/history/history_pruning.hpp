#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "base/status.hpp"
#include "cycle/pacing_settings.hpp"
#include "history/sqlite.hpp"

namespace bidwatch {

// The most auctions one transaction of pruning takes, so that a refresh's batch queued
// meanwhile waits for a few milliseconds at most.
inline constexpr std::size_t k_prune_batch = 500;

// Seconds from the start of one pass of pruning to the next; the first runs at start.
inline constexpr std::int64_t k_prune_every = 3600;

// The moment before which an auction must have ended, at `now`, for its price changes to be
// pruned (history_days); INT64_MIN when they are kept for ever.
[[nodiscard]] std::int64_t prices_cutoff(const RetentionSettings& retention, std::int64_t now);

// The moment before which an auction must have ended, at `now`, to leave the history with
// its final price (sold_days); INT64_MIN when auctions are kept for ever.
[[nodiscard]] std::int64_t sold_cutoff(const RetentionSettings& retention, std::int64_t now);

// Whether `retention` prunes anything of the history.
[[nodiscard]] bool prunes_history(const RetentionSettings& retention);

// Prunes the history of auctions that ended long ago, as `retention` says: those ended
// before sold_cutoff go with their price changes, those ended before prices_cutoff keep
// their row (the final price the sold statistics read) and lose their price changes. An
// auction's end is its `end_time`; one whose end is unknown is kept whole. A pass at one
// moment runs in steps of at most `batch` auctions, each step one transaction, so that the
// writer's other work goes between them. Runs on the writer's connection, on its thread.
class HistoryPruner {
 public:
  // Prepares the statements on `db`, the connection every step is given; the error is
  // SQLite's.
  static Result<std::unique_ptr<HistoryPruner>, std::string> prepare(
      Database& db, const RetentionSettings& retention, std::size_t batch = k_prune_batch);
  ~HistoryPruner();
  HistoryPruner(const HistoryPruner&) = delete;
  HistoryPruner& operator=(const HistoryPruner&) = delete;

  // Starts a pass with the cutoffs of `now`; a pass still running is replaced.
  void begin_pass(std::int64_t now);
  // Whether a pass has steps left.
  [[nodiscard]] bool in_pass() const { return phase_ != Phase::idle; }
  // One step of the pass on `db`, in one transaction. A failure ends the pass (the next
  // one takes up what is left) and is SQLite's message.
  Status step(Database& db);

  // Transactions committed by the steps so far.
  [[nodiscard]] std::uint64_t transactions() const { return transactions_; }

 private:
  struct Statements;
  enum class Phase { idle, remove_sold, prune_prices };

  HistoryPruner(RetentionSettings retention, std::size_t batch,
                std::unique_ptr<Statements> statements);

  // The step's work and its commit; how many auctions it took.
  Result<std::size_t, std::string> step_in_transaction(Database& db);
  // Each takes at most batch_ auctions; returns how many it took.
  Result<std::size_t, std::string> remove_sold(Database& db);
  Result<std::size_t, std::string> prune_prices(Database& db);
  void next_phase(std::size_t taken);

  const RetentionSettings retention_;
  const std::size_t batch_;
  std::unique_ptr<Statements> statements_;

  Phase phase_ = Phase::idle;
  std::int64_t sold_cutoff_ = 0;
  std::int64_t prices_cutoff_ = 0;
  // The auctions are walked in the order of (end_time, id); those up to here have lost
  // their price changes. Kept from pass to pass, so that a pass walks only the auctions
  // that ended since the one before: the writer adds no price change to an auction behind
  // it (see HistoryWriter). The first pass after start walks them all.
  std::int64_t pruned_end_ = INT64_MIN;
  std::int64_t pruned_id_ = INT64_MIN;
  std::uint64_t transactions_ = 0;
};

}  // namespace bidwatch
