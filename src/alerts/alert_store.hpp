#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alerts/alert_rules.hpp"
#include "alerts/alert_types.hpp"
#include "base/result.hpp"
#include "base/status.hpp"
#include "history/sqlite.hpp"

namespace bidwatch {

// More new events than this for one account in one cycle go out as one digest.
inline constexpr std::size_t k_digest_after = 10;
// How long an alert's connection to bidwatch.db waits for the history writer's lock.
inline constexpr int k_alert_busy_limit_ms = 5000;

// The alerts one batch of new events of an account makes on one channel: one per event, or
// a single digest of them all when there are more than k_digest_after.
[[nodiscard]] std::vector<Alert> alerts_of(const std::string& account,
                                           std::vector<AlertEvent> events);

// An alert waiting in the outbox for its channel.
struct OutboxEntry {
  std::int64_t id = 0;
  std::int64_t channel = 0;
  std::string account;
  Alert alert;
  int attempts = 0;            // tries that failed
  std::int64_t first_try = 0;  // unix seconds
  std::int64_t next_try = 0;
};

// The first alert of a channel's queue in the outbox: the one that goes out next.
struct ChannelHead {
  std::int64_t channel = 0;
  std::int64_t next_try = 0;  // unix seconds
};

// Searches of the history's last checks, by account.
using CheckedSearches = std::unordered_map<std::string, std::unordered_set<std::string>>;

// The alerts' tables in bidwatch.db on a connection of their own: rules and channels (kept
// in memory as well, so that a refresh reads them without the disk), what was taken on
// for which channel, and the outbox. Every member is safe to call from any thread; those
// that touch the database wait for each other. Errors are one line (SQLite's message).
class AlertStore {
 public:
  // Opens the database at `path` (created when missing), brings its schema forward and
  // loads the rules and channels.
  static Result<std::unique_ptr<AlertStore>, std::string> open(const std::string& path);
  ~AlertStore();
  AlertStore(const AlertStore&) = delete;
  AlertStore& operator=(const AlertStore&) = delete;

  // The rules and channels of `account`, by id; never null. From memory.
  [[nodiscard]] std::shared_ptr<const std::vector<AlertRule>> rules(
      const std::string& account) const;
  [[nodiscard]] std::shared_ptr<const std::vector<AlertChannel>> channels(
      const std::string& account) const;
  // One channel of `account`; none when it has no such channel. From memory.
  [[nodiscard]] std::optional<AlertChannel> channel(const std::string& account,
                                                    std::int64_t id) const;

  // Adds `rule` for `rule.account` and gives it back with its new id.
  [[nodiscard]] Result<AlertRule, std::string> add_rule(AlertRule rule);
  // Replaces the rule of that id and account, and forgets its reference prices when it now
  // measures otherwise (measures_alike); false when the account has no such rule.
  [[nodiscard]] Result<bool, std::string> change_rule(const AlertRule& rule);
  // Removes the rule, what was taken on for it and its reference prices; false when the
  // account has no such rule.
  [[nodiscard]] Result<bool, std::string> remove_rule(const std::string& account, std::int64_t id);
  // The same for channels; removing one drops its alerts in the outbox too.
  [[nodiscard]] Result<AlertChannel, std::string> add_channel(AlertChannel channel);
  [[nodiscard]] Result<bool, std::string> change_channel(const AlertChannel& channel);
  [[nodiscard]] Result<bool, std::string> remove_channel(const std::string& account,
                                                         std::int64_t id);

  // The keys of every event taken on for some channel.
  [[nodiscard]] Result<EventKeys, std::string> taken_keys();
  // The searches whose listing the history has checked.
  [[nodiscard]] Result<CheckedSearches, std::string> checked_searches();

  // In one transaction: for each of `channels` the events of `account` not taken on it
  // before are taken (an event's key once per channel) and the alerts they make (alerts_of)
  // go to the outbox, due at `now`. Returns how many alerts went in.
  [[nodiscard]] Result<std::size_t, std::string> take(const std::string& account,
                                                      const std::vector<AlertEvent>& events,
                                                      std::span<const AlertChannel> channels,
                                                      std::int64_t now);
  // Forgets that the events of `keys` were taken on, for every channel.
  Status forget(std::span<const EventKey> keys);

  // The reference prices of the price movement rules, with their rules' accounts.
  [[nodiscard]] Result<std::vector<StoredReference>, std::string> references();
  // Writes `changes` in order, in one transaction: a price kept, or the row gone.
  Status keep_references(std::span<const ReferenceChange> changes);

  // Each channel's queue in the outbox is its alerts in the order they went in; only its
  // head's next try says when the queue moves. The heads of every channel with alerts.
  [[nodiscard]] Result<std::vector<ChannelHead>, std::string> heads();
  // The first `limit` alerts of `channel`'s queue, in order. An entry whose alert cannot be
  // read is left out and removed.
  [[nodiscard]] Result<std::vector<OutboxEntry>, std::string> queue_of(std::int64_t channel,
                                                                       std::size_t limit);
  // When the next channel's head in the outbox is due; none when it is empty.
  [[nodiscard]] Result<std::optional<std::int64_t>, std::string> next_due();
  // The entry got through at `now`: out of the outbox, its events marked sent.
  Status delivered(const OutboxEntry& entry, std::int64_t now);
  // The entry failed again: `attempts` tries so far, the next at `next_try`; the other
  // alerts of its channel due before then wait as long.
  Status retry_later(const OutboxEntry& entry, int attempts, std::int64_t next_try,
                     const std::string& error);
  // The entry leaves the outbox unsent; its events stay taken.
  Status drop(std::int64_t entry_id);

  // Quiet hours (alert_store_waiting.cpp). The entry leaves the outbox for the alerts its
  // channel holds until its quiet hours end, keeping its id.
  Status hold(const OutboxEntry& entry);
  // The channels that hold alerts, by id, with their account.
  [[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>, std::string>
  holding_channels();
  // What `channel` holds, in order. An entry whose alert cannot be read is left out and
  // removed.
  [[nodiscard]] Result<std::vector<OutboxEntry>, std::string> held(std::int64_t channel);
  // In one transaction: `held` is no longer held and `released` goes back to the outbox,
  // each in the place of its id, due at `now`.
  Status release(std::span<const OutboxEntry> held, std::span<const OutboxEntry> released,
                 std::int64_t now);
  // Whether `account` starred `auction` in its watch list (the history's).
  [[nodiscard]] Result<bool, std::string> starred(const std::string& account,
                                                  const std::string& auction);

  // Daily summaries. The local date of the last summary of `channel`; none before its first.
  [[nodiscard]] Result<std::optional<std::string>, std::string> summary_day(std::int64_t channel);
  // What the history holds of `account` from `since` to before `until`.
  [[nodiscard]] Result<AccountDay, std::string> account_day(const std::string& account,
                                                            std::int64_t since, std::int64_t until);
  // In one transaction: `summary` goes to the outbox for `channel`, due at `now`, and `day`
  // is its last summary's date.
  Status queue_summary(const AlertChannel& channel, const Alert& summary, const std::string& day,
                       std::int64_t now);

 private:
  struct Cache;
  AlertStore(Database db, std::unique_ptr<Cache> cache);

  // The statement of `sql` (a literal), prepared at its first use; with db_mutex_ held.
  [[nodiscard]] Result<Statement*, std::string> statement(std::string_view sql);
  // In one transaction: the rule or channel `id` of `account` goes by `remove_sql`, and
  // with it the rows the statements of `dependents` (literals that delete by ?1) find.
  // Whether there was one. With db_mutex_ held.
  Result<bool, std::string> remove_record(std::string_view remove_sql,
                                          std::initializer_list<std::string_view> dependents,
                                          const std::string& account, std::int64_t id);
  // The entries `select` (bound) reads: id, channel, account and alert, then what `rest`
  // reads into the entry. An entry whose alert no longer reads is deleted by `remove_sql`
  // (a literal that deletes the id ?1) instead. With db_mutex_ held.
  Result<std::vector<OutboxEntry>, std::string> read_entries(
      Statement& select, std::string_view remove_sql,
      const std::function<void(const Statement&, OutboxEntry&)>& rest = {});
  // Puts the rules or channels of `account` as the database holds them into the cache;
  // with db_mutex_ held.
  Status reload_rules(const std::string& account);
  Status reload_channels(const std::string& account);

  mutable std::mutex db_mutex_;  // one user of the connection at a time
  Database db_;                  // guarded by db_mutex_
  // Guarded by db_mutex_; before the connection goes, its statements go.
  std::unordered_map<std::string_view, Statement> statements_;

  mutable std::mutex cache_mutex_;  // held for a pointer copy or swap only
  std::unique_ptr<Cache> cache_;    // guarded by cache_mutex_
};

}  // namespace bidwatch
