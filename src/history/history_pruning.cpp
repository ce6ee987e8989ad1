/*
 * Deletes old auctions and old price changes in small transactions, using four statements prepared
 * once. begin_pass fixes the cutoffs and the first phase; the caller then calls step() for as long
 * as in_pass() holds. Whole auctions are removed first, then those that remain lose their price
 * changes, and next_phase moves on when a step takes less than a full batch. The mark in
 * pruned_end_ and pruned_id_ outlives a pass and advances only with a committed step.
 */
#include "history/history_pruning.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "cycle/retention.hpp"

namespace bidwatch {
namespace {

// Both read the index auction_end, oldest end first.
constexpr std::string_view k_sold_auctions =
    "SELECT id FROM auction WHERE end_time < ?1 ORDER BY end_time LIMIT ?2";
constexpr std::string_view k_ended_auctions =
    "SELECT id, end_time FROM auction WHERE end_time < ?1 AND (end_time, id) > (?2, ?3) "
    "ORDER BY end_time, id LIMIT ?4";
constexpr std::string_view k_drop_prices = "DELETE FROM price_change WHERE auction = ?1";
constexpr std::string_view k_drop_auction = "DELETE FROM auction WHERE id = ?1";

// The order must match k_sql, since the values index the prepared statements. `count` stays last
// because it sizes that array.
enum class Sql : std::size_t { sold_auctions, ended_auctions, drop_prices, drop_auction, count };

constexpr std::array<std::string_view, static_cast<std::size_t>(Sql::count)> k_sql = {
    k_sold_auctions, k_ended_auctions, k_drop_prices, k_drop_auction};

}  // namespace

struct HistoryPruner::Statements {
  std::vector<Statement> prepared;  // in the order of k_sql

  Statement& operator[](Sql sql) { return prepared[static_cast<std::size_t>(sql)]; }
};

std::int64_t prices_cutoff(const RetentionSettings& retention, std::int64_t now) {
  return days_before(retention.history_days, now);
}

std::int64_t sold_cutoff(const RetentionSettings& retention, std::int64_t now) {
  return days_before(retention.sold_days, now);
}

bool prunes_history(const RetentionSettings& retention) {
  return retention.history_days > 0 || retention.sold_days > 0;
}

Result<std::unique_ptr<HistoryPruner>, std::string> HistoryPruner::prepare(
    Database& db, const RetentionSettings& retention, std::size_t batch) {
  auto statements = std::make_unique<Statements>();
  statements->prepared.reserve(k_sql.size());
  for (std::string_view sql : k_sql) {
    auto statement = db.prepare(sql);
    if (!statement) return statement.error();
    statements->prepared.push_back(std::move(statement).value());
  }
  // The constructor is private, so std::make_unique cannot call it.
  return std::unique_ptr<HistoryPruner>(new HistoryPruner(retention, batch, std::move(statements)));
}

HistoryPruner::HistoryPruner(RetentionSettings retention, std::size_t batch,
                             std::unique_ptr<Statements> statements)
    : retention_(retention), batch_(batch), statements_(std::move(statements)) {}

// Defined here because Statements is incomplete in the header, and the unique_ptr needs the full
// type to delete it.
HistoryPruner::~HistoryPruner() = default;

void HistoryPruner::begin_pass(std::int64_t now) {
  sold_cutoff_ = sold_cutoff(retention_, now);
  prices_cutoff_ = prices_cutoff(retention_, now);
  // A setting of 0 days skips its phase; with both at 0 the pass is over before its first step.
  phase_ = retention_.sold_days > 0      ? Phase::remove_sold
           : retention_.history_days > 0 ? Phase::prune_prices
                                         : Phase::idle;
}

Status HistoryPruner::step(Database& db) {
  if (phase_ == Phase::idle) return {};
  // prune_prices moves the mark while it reads, before anything is deleted or committed. Without
  // these copies a failed step would leave the mark past auctions that still have their price
  // changes, and later passes would skip them.
  const std::int64_t end_before = pruned_end_;
  const std::int64_t id_before = pruned_id_;
  auto taken = step_in_transaction(db);
  if (!taken) {
    // Rolled back: the walk goes on from where the last commit left it.
    pruned_end_ = end_before;
    pruned_id_ = id_before;
    phase_ = Phase::idle;
    return Status::error(taken.error());
  }
  ++transactions_;
  next_phase(*taken);
  return {};
}

Result<std::size_t, std::string> HistoryPruner::step_in_transaction(Database& db) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return transaction.error();
  auto taken = phase_ == Phase::remove_sold ? remove_sold(db) : prune_prices(db);
  if (!taken) return taken;
  if (Status committed = transaction->commit(); !committed) return committed.message();
  return taken;
}

void HistoryPruner::next_phase(std::size_t taken) {
  // With a batch of 500, 1200 auctions take steps of 500, 500 and 200, and the last one ends the
  // phase. Exactly 1000 need a third step that finds none.
  if (taken >= batch_) return;  // there may be more
  if (phase_ == Phase::remove_sold && retention_.history_days > 0) {
    phase_ = Phase::prune_prices;
    return;
  }
  phase_ = Phase::idle;
}

Result<std::size_t, std::string> HistoryPruner::remove_sold(Database& db) {
  Statement& sold = (*statements_)[Sql::sold_auctions].bind_all(sold_cutoff_, batch_);
  // The ids are collected first, so that the query has finished before rows of the table it walks
  // are deleted. No mark is needed here: removed auctions no longer match the query.
  std::vector<std::int64_t> ids;
  for (;;) {
    const Statement::Step next = sold.step();
    if (next == Statement::Step::failed) return db.error_message();
    if (next == Statement::Step::done) break;
    ids.push_back(sold.integer(0));
  }
  for (const std::int64_t id : ids) {
    // Both deletes belong to the step's transaction, so an auction is not committed as gone while
    // its price changes remain.
    if (!(*statements_)[Sql::drop_prices].bind_all(id).run() ||
        !(*statements_)[Sql::drop_auction].bind_all(id).run()) {
      return db.error_message();
    }
  }
  return ids.size();
}

Result<std::size_t, std::string> HistoryPruner::prune_prices(Database& db) {
  // The auction rows stay and would match again at every step, so the query resumes behind the
  // mark. The id separates auctions with the same end: after (1000, 7) come (1000, 9) and (1005,
  // 2), but not (1000, 7) again.
  Statement& ended =
      (*statements_)[Sql::ended_auctions].bind_all(prices_cutoff_, pruned_end_, pruned_id_, batch_);
  std::vector<std::int64_t> ids;
  for (;;) {
    const Statement::Step next = ended.step();
    if (next == Statement::Step::failed) return db.error_message();
    if (next == Statement::Step::done) break;
    ids.push_back(ended.integer(0));
    pruned_end_ = ended.integer(1);
    pruned_id_ = ids.back();
  }
  for (const std::int64_t id : ids) {
    if (!(*statements_)[Sql::drop_prices].bind_all(id).run()) return db.error_message();
  }
  return ids.size();
}

}  // namespace bidwatch
