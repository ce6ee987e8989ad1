/*
 * Takes refresh observations and users' changes from other threads and writes them to the SQLite
 * history on one thread of its own. Callers add to two queues under a mutex; the thread takes work
 * out, releases the lock, writes it in a transaction through statements prepared at the start,
 * then raises counters that flush() waits on. Users' changes leave their queue before refreshes
 * do, and pruning steps run when both queues are empty. Closing refuses new work but lets the
 * thread drain both queues before it ends. The database, its statements and the pruner are used
 * without the lock, because after start() only that thread touches them.
 */
#include "history/history_writer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/console.hpp"

namespace bidwatch {

namespace {

// write_auction reads these columns by position: 0 id, 1 price, 2 sold_at, 3 description, 4
// last_seen, 5 end_time, 6 final_price. A change of order here has to be made there too.
constexpr std::string_view k_find_auction =
    "SELECT id, price, sold_at, description, last_seen, end_time, final_price FROM auction "
    "WHERE account = ?1 AND search = ?2 AND url = ?3";
// ?5 is used twice: a new row has the same moment as first_seen and last_seen, so nine values fill
// ten columns.
constexpr std::string_view k_insert_auction =
    "INSERT INTO auction (account, search, url, description, first_seen, last_seen, end_time, "
    "price, final_price, sold_at) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?7, ?8, ?9)";
// A NULL end, final price or sale time keeps the one known.
constexpr std::string_view k_update_auction =
    "UPDATE auction SET description = ?2, last_seen = ?3, end_time = coalesce(?4, end_time), "
    "price = ?5, final_price = coalesce(?6, final_price), sold_at = coalesce(?7, sold_at) "
    "WHERE id = ?1";
// REPLACE lets a row that clashes with a unique key take the old one's place instead of failing
// the whole transaction.
constexpr std::string_view k_add_price =
    "INSERT OR REPLACE INTO price_change (auction, at, price) VALUES (?1, ?2, ?3)";
// One row for each account and search: a new check overwrites the last one, so no record of
// earlier checks builds up here.
constexpr std::string_view k_put_check =
    "INSERT INTO search_check (account, search, checked, status, error, row_count, market_host, "
    "listing) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) ON CONFLICT (account, search) DO UPDATE SET "
    "checked = excluded.checked, status = excluded.status, error = excluded.error, "
    "row_count = excluded.row_count, market_host = excluded.market_host, "
    "listing = excluded.listing";
// IGNORE makes dismissing an auction twice harmless: the clash with the existing row is not an
// error that would undo the user's other changes.
constexpr std::string_view k_dismiss =
    "INSERT OR IGNORE INTO dismissed (account, search, auction) VALUES (?1, ?2, ?3)";
constexpr std::string_view k_undismiss =
    "DELETE FROM dismissed WHERE account = ?1 AND search = ?2 AND auction = ?3";
constexpr std::string_view k_put_name =
    "INSERT INTO search_name (account, search, name) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (account, search) DO UPDATE SET name = excluded.name";
constexpr std::string_view k_drop_name =
    "DELETE FROM search_name WHERE account = ?1 AND search = ?2";
constexpr std::string_view k_put_interval =
    "INSERT INTO search_interval (account, search, interval) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (account, search) DO UPDATE SET interval = excluded.interval";
constexpr std::string_view k_drop_interval =
    "DELETE FROM search_interval WHERE account = ?1 AND search = ?2";
constexpr std::string_view k_put_watch =
    "INSERT INTO watched (account, auction, starred, note, max_price, set_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (account, auction) DO UPDATE SET "
    "starred = excluded.starred, note = excluded.note, max_price = excluded.max_price, "
    "set_at = excluded.set_at";
constexpr std::string_view k_drop_watch = "DELETE FROM watched WHERE account = ?1 AND auction = ?2";
constexpr std::string_view k_put_token =
    "INSERT INTO calendar_token (account, hash, made_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT (account) DO UPDATE SET hash = excluded.hash, made_at = excluded.made_at";
constexpr std::string_view k_drop_token = "DELETE FROM calendar_token WHERE account = ?1";

// The writer's statements, prepared once, by their place in k_sql.
enum class Sql : std::size_t {
  find_auction,
  insert_auction,
  update_auction,
  add_price,
  put_check,
  dismiss,
  undismiss,
  put_name,
  drop_name,
  put_interval,
  drop_interval,
  put_watch,
  drop_watch,
  put_token,
  drop_token,
  // Not a statement: its value is the count of those above, so it has to stay last.
  sql_count
};

// Same order as Sql, whose values index this array. The compiler rejects a surplus entry, but a
// forgotten one leaves an empty text at the end and two swapped ones go unnoticed.
constexpr std::array<std::string_view, static_cast<std::size_t>(Sql::sql_count)> k_sql = {
    k_find_auction,  k_insert_auction, k_update_auction, k_add_price, k_put_check,
    k_dismiss,       k_undismiss,      k_put_name,       k_drop_name, k_put_interval,
    k_drop_interval, k_put_watch,      k_drop_watch,     k_put_token, k_drop_token};

// How far behind the last refresh an auction's `last_seen` may stay: a row that nothing
// else changed is rewritten at most this often, not at every cycle (which rewrote every
// page of the database each time).
constexpr std::int64_t k_last_seen_step = 600;

// NULL for the empty text.
std::optional<std::string> unless_empty(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The connection's last failure as an error.
Status failure(const Database& db) { return Status::error(db.error_message()); }

// NULL for an unknown end moment.
std::optional<std::int64_t> known_end(std::int64_t end) {
  // As NULL, an end not seen this time lets the coalesce in k_update_auction keep the stored one;
  // a 0 would overwrite it.
  if (end == 0) return std::nullopt;
  return end;
}

// Whether the auction ending at `end` (0: unknown) ended before `cutoff`.
bool ended_before(std::int64_t end, std::int64_t cutoff) { return end != 0 && end < cutoff; }

// The longest the writer sleeps between looks at the clock for a pass of pruning.
constexpr std::chrono::seconds k_prune_look{60};

}  // namespace

struct HistoryWriter::Statements {
  std::vector<Statement> prepared;  // in the order of k_sql

  // Valid for each value but sql_count, since start() gives up unless all the texts were prepared.
  // The vector doesn't grow after that, so references handed out stay good.
  Statement& operator[](Sql sql) { return prepared[static_cast<std::size_t>(sql)]; }
};

// Everything that can fail is done before the object exists: on an error no thread has been
// started and the caller just gets the message. SQLite checks table and column names when it
// prepares, so an outdated schema shows up here rather than at the first write.
Result<std::unique_ptr<HistoryWriter>, std::string> HistoryWriter::start(Database db,
                                                                         std::size_t max_queued,
                                                                         HistoryPruning pruning) {
  auto statements = std::make_unique<Statements>();
  statements->prepared.reserve(k_sql.size());
  for (std::string_view sql : k_sql) {
    auto statement = db.prepare(sql);
    if (!statement) return statement.error();
    statements->prepared.push_back(std::move(statement).value());
  }
  std::unique_ptr<HistoryPruner> pruner;
  // Without a pruner, until_prune_step() answers none and the thread sleeps with no timeout until
  // there is work.
  if (prunes_history(pruning.retention)) {
    auto prepared = HistoryPruner::prepare(db, pruning.retention, pruning.batch);
    if (!prepared) return prepared.error();
    pruner = std::move(prepared).value();
  }
  // The constructor is private, which std::make_unique couldn't reach.
  return std::unique_ptr<HistoryWriter>(new HistoryWriter(
      std::move(db), std::move(statements), max_queued, std::move(pruning), std::move(pruner)));
}

// Members are destroyed in reverse order of declaration, so the pruner and the statements go
// before the connection they were prepared on.
HistoryWriter::HistoryWriter(Database db, std::unique_ptr<Statements> statements,
                             std::size_t max_queued, HistoryPruning pruning,
                             std::unique_ptr<HistoryPruner> pruner)
    : db_(std::move(db)),
      statements_(std::move(statements)),
      max_queued_(max_queued),
      pruning_(std::move(pruning)),
      pruner_(std::move(pruner)),
      thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() {
  {
    // Set under the lock, so that the change can't fall between the thread's test of closing_ and
    // its going to sleep, where the wake-up would be lost.
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  // Not joinable when close() has already joined it.
  if (thread_.joinable()) thread_.join();
}

bool HistoryWriter::submit(RefreshBatch batch) {
  const std::size_t observations = batch.size();
  bool first_left_out = false;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return false;
    // With a limit of 100000 and 99990 waiting, a batch of 10 still fits and one of 11 does not. A
    // batch that is by itself larger than the limit is left out even when the queue is empty.
    if (queued_observations_ + observations <= max_queued_) {
      queued_observations_ += observations;
      queue_.push_back({std::move(batch), observations});
      ++queued_count_;
      wake_.notify_one();
      return true;
    }
    // Only the first refusal since a refresh was last written finds behind_ unset, so a run of
    // refusals prints one line. The batch was not moved on this path, so its account can still be
    // named below.
    first_left_out = !behind_;
    behind_ = true;
  }
  // fetch_add returns the count before this refusal, hence the 1 added.
  const std::uint64_t count = left_out_.fetch_add(1) + 1;
  // Printed outside the lock: a standard output nobody reads must not hold up the queue.
  if (first_left_out) {
    print_line("History is behind: the observations of a refresh of account " + batch.account +
                   " are left out (" + std::to_string(count) + " so far)",
               Priority::warning);
  }
  return false;
}

// The commit is kept twice: one goes with the change for write_user_changes() to settle, the other
// goes back to the caller to wait on.
HistoryCommit HistoryWriter::queue_user_change(HistoryChange change) {
  HistoryCommit commit;
  {
    std::lock_guard lock(mutex_);
    // Settled at once, because no thread may be left to do it and the caller would wait in vain.
    if (closing_) return HistoryCommit::settled(false);
    user_changes_.push_back({std::move(change), commit});
    ++user_queued_count_;
  }
  wake_.notify_one();
  return commit;
}

HistoryCommit HistoryWriter::submit(Dismissal change) {
  return queue_user_change(std::move(change));
}

HistoryCommit HistoryWriter::submit(SearchNaming change) {
  return queue_user_change(std::move(change));
}

HistoryCommit HistoryWriter::submit(SearchScheduling change) {
  return queue_user_change(std::move(change));
}

HistoryCommit HistoryWriter::submit(Watching change) {
  return queue_user_change(std::move(change));
}

HistoryCommit HistoryWriter::submit(CalendarTokening change) {
  return queue_user_change(std::move(change));
}

bool HistoryWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Both targets are fixed at the call, so changes queued during the wait don't prolong it.
  const std::uint64_t target = queued_count_;
  const std::uint64_t user_target = user_queued_count_;
  auto written = [&] { return written_count_ >= target && user_written_count_ >= user_target; };
  // ended_ only stops the waiting; the result still depends on the counts, so a thread that ended
  // early doesn't pass for a finished flush.
  return written_.wait_for(lock, limit, [&] { return written() || ended_; }) && written();
}

bool HistoryWriter::close(std::chrono::milliseconds limit) {
  const bool done = flush(limit);
  {
    std::lock_guard lock(mutex_);
    // Set only after the flush, so changes submitted while it waits are still accepted.
    closing_ = true;
  }
  wake_.notify_all();
  if (done && thread_.joinable()) thread_.join();
  return done;
}

bool HistoryWriter::wait_for_prune_passes(std::uint64_t passes, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return written_.wait_for(lock, limit, [&] { return prune_passes_ >= passes || ended_; }) &&
         prune_passes_ >= passes;
}

// Each turn does one thing: all waiting user changes, or one refresh, or one step of pruning. Then
// it starts over, so a user's change that arrives during a write waits for that write alone and
// not for the rest of the queue.
void HistoryWriter::run() {
  for (;;) {
    // Asked outside the lock: the clock is the caller's function.
    const std::optional<std::chrono::seconds> pause = until_prune_step();
    std::unique_lock lock(mutex_);
    auto has_work = [&] { return closing_ || !queue_.empty() || !user_changes_.empty(); };
    if (!pause) {
      wake_.wait(lock, has_work);
    } else if (*pause > std::chrono::seconds::zero()) {
      // A pause of zero skips both waits, since a step of pruning is due. When this wait times out
      // nothing is done this turn; the loop goes round to ask the clock again.
      wake_.wait_for(lock, *pause, has_work);
    }
    // A user waits for these: they go before the refreshes, all in one transaction.
    if (!user_changes_.empty()) {
      // The whole vector is taken, so that callers can go on queuing while the disk is busy; what
      // they add meanwhile goes into the next transaction.
      std::vector<UserChange> changes = std::move(user_changes_);
      user_changes_.clear();
      lock.unlock();
      write_user_changes(changes);
      lock.lock();
      // Counted after the commits are settled, so when flush() succeeds the outcome of each change
      // it waited for is known.
      user_written_count_ += changes.size();
      written_.notify_all();
      continue;
    }
    if (!queue_.empty()) {
      Queued next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      write(next.change);
      lock.lock();
      // Given back only after the write: the batch being written still counts towards max_queued_.
      queued_observations_ -= next.observations;
      ++written_count_;
      // Ends the run of refusals even when the write failed, so the next refusal prints a line
      // again.
      if (std::holds_alternative<RefreshBatch>(next.change)) behind_ = false;
      written_.notify_all();
      continue;
    }
    // Tested before pruning, so closing abandons a pass halfway rather than waiting for its
    // remaining steps.
    if (closing_) break;  // and everything is written
    lock.unlock();
    // Queued changes go first: pruning takes a step only when nothing waits.
    if (pause == std::chrono::seconds::zero()) prune_step();
  }
  // The log's pages into the database file, so that the file alone holds everything.
  (void)db_.run_script("PRAGMA wal_checkpoint(TRUNCATE)");
  // ended_ is set last and announced to all, or callers in flush() and wait_for_prune_passes()
  // would sleep out their limit for counts that can't rise any more.
  std::lock_guard lock(mutex_);
  ended_ = true;
  written_.notify_all();
}

std::optional<std::chrono::seconds> HistoryWriter::until_prune_step() {
  if (!pruner_) return std::nullopt;
  if (pruner_->in_pass()) return std::chrono::seconds::zero();
  const std::int64_t now = pruning_.clock();
  // next_pass_at_ starts at the smallest value, so the first look begins a pass at once and the
  // subtraction below only sees a real moment.
  if (now >= next_pass_at_) {
    pruner_->begin_pass(now);
    next_pass_at_ = now + k_prune_every;
    return std::chrono::seconds::zero();
  }
  // The sleep is measured apart from `clock`, which may be set forward or back meanwhile; the cap
  // has it read again within 60 seconds. A pass due in 3600 seconds gives 60, one due in 20 gives
  // 20.
  return std::min(std::chrono::seconds(next_pass_at_ - now), k_prune_look);
}

void HistoryWriter::prune_step() {
  Status pruned = pruner_->step(db_);
  // Copied to an atomic because prune_transactions() may be called from other threads, while the
  // pruner is the writer thread's alone.
  prune_transactions_.store(pruner_->transactions());
  // One line when pruning starts to fail, none while it goes on failing.
  if (!pruned && !pruning_failing_) {
    print_line("History: pruning failed: " + pruned.message(), Priority::warning);
  }
  pruning_failing_ = !pruned;
  if (pruner_->in_pass()) return;
  {
    std::lock_guard lock(mutex_);
    ++prune_passes_;
  }
  written_.notify_all();
}

void HistoryWriter::write(const HistoryChange& change) {
  Status written;
  auto transaction = Transaction::begin(db_);
  if (!transaction) {
    written = Status::error(transaction.error());
  } else {
    // A failure is kept in `written` and the commit is skipped, so a refresh is stored whole or
    // not at all.
    written = write_one(change);
    if (written) written = transaction->commit();
  }
  report(written);
}

// The changes share one fate. If the second of three fails, the third isn't tried, nothing is
// committed, and all three commits are settled as failed, even though the first ran without error.
void HistoryWriter::write_user_changes(const std::vector<UserChange>& changes) {
  Status written;
  auto transaction = Transaction::begin(db_);
  if (!transaction) {
    written = Status::error(transaction.error());
  } else {
    for (const UserChange& queued : changes) {
      written = write_one(queued.change);
      if (!written) break;
    }
    if (written) written = transaction->commit();
  }
  report(written);
  // Must come after the commit: settling wakes whoever waits for the answer, and until then the
  // changes aren't in the database.
  for (const UserChange& queued : changes) queued.commit.settle(written.ok());
}

Status HistoryWriter::write_one(const HistoryChange& change) {
  // Each alternative of HistoryChange needs its branch here. One without would make the lambda
  // return nothing for it, and std::visit doesn't compile when the return types differ.
  return std::visit(
      [this](const auto& c) {
        using Change = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<Change, RefreshBatch>) return write_refresh(c);
        if constexpr (std::is_same_v<Change, Dismissal>) return write_dismissal(c);
        if constexpr (std::is_same_v<Change, SearchNaming>) return write_naming(c);
        if constexpr (std::is_same_v<Change, SearchScheduling>) return write_scheduling(c);
        if constexpr (std::is_same_v<Change, Watching>) return write_watching(c);
        if constexpr (std::is_same_v<Change, CalendarTokening>) return write_tokening(c);
      },
      change);
}

void HistoryWriter::report(const Status& written) {
  // One line when writing starts to fail, none while it goes on failing.
  if (!written && !failing_) {
    print_line("History: writing failed: " + written.message(), Priority::warning);
  }
  // Shared by refreshes and users' changes; one success of either kind allows the next failure to
  // be printed.
  failing_ = !written;
}

Status HistoryWriter::write_refresh(const RefreshBatch& batch) {
  for (const CheckedListing& listing : batch.listings) {
    const ListingCheck& check = listing.check;
    if (!(*statements_)[Sql::put_check]
             .bind_all(batch.account, listing.search, listing.at, check.status,
                       unless_empty(check.error), check.rows, check.market_host, check.listing)
             .run()) {
      return failure(db_);
    }
  }
  for (const SeenAuction& seen : batch.auctions) {
    if (Status written = write_auction(batch.account, seen); !written) return written;
  }
  return {};
}

// Looks the auction up by account, search and URL, then inserts it, updates it or leaves it as it
// is. Returning success for an auction that is skipped matters: an error would cost the whole
// batch its transaction.
Status HistoryWriter::write_auction(const std::string& account, const SeenAuction& seen) {
  if (!std::isfinite(seen.price)) return {};  // no price to keep
  // Gone from the history already, or gone at the next pass of pruning.
  if (ended_before(seen.end, sold_cutoff(pruning_.retention, seen.at))) return {};
  // Widening a float to double is exact and SQLite stores reals as doubles, so a price read back
  // equals the same price seen again and the == tests below are reliable.
  const auto price = static_cast<double>(seen.price);
  Statement& find = (*statements_)[Sql::find_auction].bind_all(account, seen.search, seen.url);
  const Statement::Step found = find.step();
  if (found == Statement::Step::failed) return failure(db_);
  std::optional<double> final_price;
  if (seen.is_price_final) final_price = price;
  // Done without a row: this auction isn't known yet.
  if (found == Statement::Step::done) {
    std::optional<std::int64_t> sold_at;
    if (seen.is_price_final) sold_at = seen.end != 0 ? seen.end : seen.at;
    if (!(*statements_)[Sql::insert_auction]
             .bind_all(account, seen.search, seen.url, seen.description, seen.at,
                       known_end(seen.end), price, final_price, sold_at)
             .run()) {
      return failure(db_);
    }
    // The row id must be read before any other insert on this connection changes it. The price is
    // recorded here too, so that the auction's list of changes begins with its first price.
    if (keeps_prices(seen.end, seen.at) &&
        !(*statements_)[Sql::add_price].bind_all(db_.last_insert_rowid(), seen.at, price).run()) {
      return failure(db_);
    }
    return {};
  }
  const std::int64_t id = find.integer(0);
  const double last_price = find.real(1);
  // The seen end, else the stored one, else 0. It only serves to decide on the price row below;
  // the update binds the seen end alone and leaves the fallback to SQL.
  const std::int64_t end = seen.end != 0 ? seen.end : find.is_null(5) ? 0 : find.integer(5);
  std::optional<std::int64_t> sold_at;
  if (seen.is_price_final) {
    // The stored moment comes before this observation's, so that a sale time doesn't creep. An
    // auction with no known end first seen final at 1000 keeps 1000 when it is seen again at 1600.
    sold_at = seen.end != 0 ? seen.end : find.is_null(2) ? seen.at : find.integer(2);
  }
  // An unknown end or a price not yet final is no change, as the update would keep the stored
  // values anyway. With last_seen at 1000, an otherwise equal observation at 1599 is skipped and
  // one at 1600 is written.
  const bool unchanged = price == last_price && seen.description == find.text(3) &&
                         seen.at - find.integer(4) < k_last_seen_step &&
                         (seen.end == 0 || (!find.is_null(5) && find.integer(5) == seen.end)) &&
                         (!final_price || (!find.is_null(6) && find.real(6) == *final_price)) &&
                         (!sold_at || (!find.is_null(2) && find.integer(2) == *sold_at));
  // Ends the query before the same row is updated, and on the early return too. The columns can't
  // be read after this, which is why everything needed from them is worked out above.
  find.reset();
  if (unchanged) return {};
  if (!(*statements_)[Sql::update_auction]
           .bind_all(id, seen.description, seen.at, known_end(seen.end), price, final_price,
                     sold_at)
           .run()) {
    return failure(db_);
  }
  // Only a different price adds a row: 10, 12, 12 leaves two, one for each new value.
  if (price != last_price && keeps_prices(end, seen.at) &&
      !(*statements_)[Sql::add_price].bind_all(id, seen.at, price).run()) {
    return failure(db_);
  }
  return {};
}

bool HistoryWriter::keeps_prices(std::int64_t end, std::int64_t at) const {
  // An auction with an unknown end keeps its prices, and so does one that ended exactly at the
  // cutoff.
  return !ended_before(end, prices_cutoff(pruning_.retention, at));
}

Status HistoryWriter::write_dismissal(const Dismissal& change) {
  Statement& statement =
      change.dismissed ? (*statements_)[Sql::dismiss] : (*statements_)[Sql::undismiss];
  // The one statement is bound afresh for each auction. An empty list writes nothing and succeeds.
  for (const std::string& auction : change.auctions) {
    if (!statement.bind_all(change.account, change.search, auction).run()) {
      return failure(db_);
    }
  }
  return {};
}

// Taking away a name that was never stored succeeds as well, since a DELETE that matches no row is
// no error; the same goes for the other removals below.
Status HistoryWriter::write_naming(const SearchNaming& change) {
  const bool done =
      change.name ? (*statements_)[Sql::put_name]
                        .bind_all(change.account, change.search, *change.name)
                        .run()
                  : (*statements_)[Sql::drop_name].bind_all(change.account, change.search).run();
  if (!done) return failure(db_);
  return {};
}

// The default interval is stored as the absence of a row, the others by the text interval_name()
// gives them.
Status HistoryWriter::write_scheduling(const SearchScheduling& change) {
  const bool done =
      change.interval == SearchInterval::every_cycle
          ? (*statements_)[Sql::drop_interval].bind_all(change.account, change.search).run()
          : (*statements_)[Sql::put_interval]
                .bind_all(change.account, change.search, interval_name(change.interval))
                .run();
  if (!done) return failure(db_);
  return {};
}

Status HistoryWriter::write_watching(const Watching& change) {
  bool done = false;
  if (change.entry) {
    const WatchEntry& entry = *change.entry;
    // Stays empty without a limit and is then bound as NULL, which also clears a limit stored
    // before.
    std::optional<double> limit;
    if (entry.max_price) limit = static_cast<double>(*entry.max_price);
    done = (*statements_)[Sql::put_watch]
               .bind_all(change.account, change.auction, std::int64_t{entry.starred ? 1 : 0},
                         entry.note, limit, entry.set_at)
               .run();
  } else {
    // Only a missing entry removes the row; one whose empty() is true would be stored like the
    // rest.
    done = (*statements_)[Sql::drop_watch].bind_all(change.account, change.auction).run();
  }
  if (!done) return failure(db_);
  return {};
}

// The row is keyed by the account alone, so setting a token overwrites the previous hash and an
// account never has two that count.
Status HistoryWriter::write_tokening(const CalendarTokening& change) {
  const bool done = change.token
                        ? (*statements_)[Sql::put_token]
                              .bind_all(change.account, change.token->hash, change.token->made_at)
                              .run()
                        : (*statements_)[Sql::drop_token].bind_all(change.account).run();
  if (!done) return failure(db_);
  return {};
}

}  // namespace bidwatch
