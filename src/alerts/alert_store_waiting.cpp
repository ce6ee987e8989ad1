// The alert store's tables of what waits: the alerts a channel holds through its quiet
// hours, and the date of each channel's last daily summary.
#include <utility>

#include "alerts/alert_json.hpp"
#include "alerts/alert_store.hpp"
#include "alerts/store_steps.hpp"

namespace bidwatch {
namespace {

using namespace store_steps;

// New auctions and ended ones a summary lists by name.
constexpr std::size_t k_summary_listed = 3;

}  // namespace

// Copies the row as the outbox holds it and uses nothing of `entry` but its id. The attempts and
// retry times aren't copied, so an alert that had already failed loses its count here. One
// transaction covers both steps, so the alert can't end up in both tables or in neither.
Status AlertStore::hold(const OutboxEntry& entry) {
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> Status {
    auto keep = statement(
        "INSERT INTO alert_held (id, channel, account, alert) "
        "SELECT id, channel, account, alert FROM alert_outbox WHERE id = ?1");
    if (!keep) return Status::error(keep.error());
    // The copy has to run before the delete, because its SELECT reads the very row that the delete
    // takes away.
    if (Status kept = ran(db_, (*keep)->bind_all(entry.id)); !kept) return kept;
    auto remove = statement("DELETE FROM alert_outbox WHERE id = ?1");
    if (!remove) return Status::error(remove.error());
    return ran(db_, (*remove)->bind_all(entry.id));
  });
}

// DISTINCT folds a channel's many held alerts into one pair, so a channel holding five alerts for
// one account comes back once.
Result<std::vector<std::pair<std::int64_t, std::string>>, std::string>
AlertStore::holding_channels() {
  std::lock_guard lock(db_mutex_);
  auto select = statement("SELECT DISTINCT channel, account FROM alert_held ORDER BY channel");
  if (!select) return select.error();
  std::vector<std::pair<std::int64_t, std::string>> channels;
  (*select)->bind_all();
  Status read = each_row(db_, **select, [&](const Statement& row) {
    channels.emplace_back(row.integer(0), row.text(1));
  });
  if (!read) return read.message();
  return channels;
}

// Ordering by id gives the order of the outbox, since hold keeps the ids.
Result<std::vector<OutboxEntry>, std::string> AlertStore::held(std::int64_t channel) {
  std::lock_guard lock(db_mutex_);
  auto select = statement(
      "SELECT id, channel, account, alert FROM alert_held WHERE channel = ?1 ORDER BY id");
  if (!select) return select.error();
  (*select)->bind_all(channel);
  // No `rest` reader is passed, so attempts, first_try and next_try of these entries stay at 0.
  return read_entries(**select, "DELETE FROM alert_held WHERE id = ?1");
}

// The two lists may differ: an entry in `held` but not in `released` is gone for good, and the
// alert text is written anew from each released entry. So held ids 4, 5 and 6 with a single
// released entry of id 6 leave one alert in the outbox, at place 6. A failing step returns its
// error out of the transaction, which ties the deletes to the inserts.
Status AlertStore::release(std::span<const OutboxEntry> held, std::span<const OutboxEntry> released,
                           std::int64_t now) {
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> Status {
    auto remove = statement("DELETE FROM alert_held WHERE id = ?1");
    if (!remove) return Status::error(remove.error());
    for (const OutboxEntry& entry : held) {
      if (Status removed = ran(db_, (*remove)->bind_all(entry.id)); !removed) return removed;
    }
    // The retry window of an alert starts as it goes out, as for one that never waited.
    auto put = statement(
        "INSERT INTO alert_outbox (id, channel, account, alert, attempts, first_try, next_try) "
        "VALUES (?1, ?2, ?3, ?4, 0, ?5, ?5)");
    if (!put) return Status::error(put.error());
    for (const OutboxEntry& entry : released) {
      (*put)->bind_all(entry.id, entry.channel, entry.account, alert_json(entry.alert), now);
      if (Status back = ran(db_, **put); !back) return back;
    }
    return {};
  });
}

// An auction without a row in the watch list counts as not starred, the same as a row whose flag
// is 0; only a failed step is an error.
Result<bool, std::string> AlertStore::starred(const std::string& account,
                                              const std::string& auction) {
  std::lock_guard lock(db_mutex_);
  auto select = statement("SELECT starred FROM watched WHERE account = ?1 AND auction = ?2");
  if (!select) return select.error();
  const Statement::Step step = (*select)->bind_all(account, auction).step();
  if (step == Statement::Step::failed) return db_.error_message();
  // The step is tested first because there is a column to read only when a row came back. The
  // value is taken before the reset, which ends that row.
  const bool star = step == Statement::Step::row && (*select)->integer(0) != 0;
  (*select)->reset();
  return star;
}

Result<std::optional<std::string>, std::string> AlertStore::summary_day(std::int64_t channel) {
  std::lock_guard lock(db_mutex_);
  auto select = statement("SELECT day FROM alert_summary WHERE channel = ?1");
  if (!select) return select.error();
  const Statement::Step step = (*select)->bind_all(channel).step();
  if (step == Statement::Step::failed) return db_.error_message();
  std::optional<std::string> day;
  // Copied into `day` before the reset. Without a row `day` stays empty, which tells the caller
  // that the channel had no summary yet.
  if (step == Statement::Step::row) day = (*select)->text(0);
  (*select)->reset();
  return day;
}

Result<AccountDay, std::string> AlertStore::account_day(const std::string& account,
                                                        std::int64_t since, std::int64_t until) {
  // Held for the whole read, as read_account_day works on the shared connection.
  std::lock_guard lock(db_mutex_);
  return read_account_day(db_, account, since, until, k_summary_listed);
}

// Alert and date are written together: with the alert alone the same day could be summed up twice,
// with the date alone its summary would be lost.
Status AlertStore::queue_summary(const AlertChannel& channel, const Alert& summary,
                                 const std::string& day, std::int64_t now) {
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> Status {
    // No id is given, so the database assigns one, unlike in release. ?4 fills both first_try and
    // next_try.
    auto enqueue = statement(
        "INSERT INTO alert_outbox (channel, account, alert, attempts, first_try, next_try) "
        "VALUES (?1, ?2, ?3, 0, ?4, ?4)");
    if (!enqueue) return Status::error(enqueue.error());
    (*enqueue)->bind_all(channel.id, channel.account, alert_json(summary), now);
    if (Status queued = ran(db_, **enqueue); !queued) return queued;
    // Keeps one row per channel: the first summary inserts it, later ones overwrite its day.
    auto remember = statement(
        "INSERT INTO alert_summary (channel, day) VALUES (?1, ?2) "
        "ON CONFLICT (channel) DO UPDATE SET day = excluded.day");
    if (!remember) return Status::error(remember.error());
    return ran(db_, (*remember)->bind_all(channel.id, day));
  });
}

}  // namespace bidwatch
