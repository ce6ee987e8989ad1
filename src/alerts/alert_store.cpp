/*
 * Keeps alert rules, channels, sent marks, queued alerts and reference prices in SQLite, with
 * rules and channels also cached in memory. A change of a rule or channel goes to the database
 * first, then the account's cached list is read again and replaced whole. Events enter by `take`,
 * which claims them per channel in alert_sent and queues them in alert_outbox; `delivered` and
 * `drop` take entries out, `retry_later` puts them off. db_mutex_ covers the connection and its
 * prepared statements, cache_mutex_ the cached lists; where both are held, db_mutex_ is taken
 * first.
 */
#include "alerts/alert_store.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "alerts/alert_fields.hpp"
#include "alerts/alert_json.hpp"
#include "alerts/store_steps.hpp"
#include "history/schema.hpp"

namespace bidwatch {

// The lists by account, guarded by cache_mutex_. A stored list is const and a change swaps in a
// new one, so a reader holding the shared_ptr goes on with the list it got. An account without
// rules or channels has no entry.
struct AlertStore::Cache {
  std::unordered_map<std::string, std::shared_ptr<const std::vector<AlertRule>>> rules;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<AlertChannel>>> channels;
};

namespace {

using namespace store_steps;

// The statements of a record's table, their columns those of its field table.
struct TableSql {
  std::string select_all;      // every row, by key
  std::string select_account;  // the rows of the owner ?1, by key
  std::string insert;          // every member but the key, from ?1 on in table order
  // Every given member; ?n is the n-th member of the table, the key and the owner find the row.
  std::string update;
  std::string remove;  // the row of key ?1 and owner ?2
};

// Walks the field headings once and collects the pieces of all statements. Two counters number the
// placeholders: `place` counts the key too, `inserts` leaves it out. For a key, an owner and two
// more members a and b in that order, INSERT gets ?1 to ?3, while UPDATE sets a = ?3, b = ?4 where
// the key is ?1 and the owner ?2.
template <AlertRecord Record>
TableSql table_sql() {
  const std::string table(AlertFields<Record>::table);
  std::string columns;
  std::string inserted;
  std::string values;
  std::string changes;
  std::string key;
  std::string key_value;
  std::string owner;
  std::string owner_value;
  int inserts = 0;
  int place = 0;
  for (const AlertFieldHeading& heading : k_alert_field_headings<Record>) {
    const std::string column(heading.column);
    const std::string value = "?" + std::to_string(++place);
    columns += (columns.empty() ? "" : ", ") + column;
    if (heading.use == AlertFieldUse::key) {
      key = column;
      key_value = value;
      continue;
    }
    inserted += (inserted.empty() ? "" : ", ") + column;
    values += (values.empty() ? "?" : ", ?") + std::to_string(++inserts);
    if (heading.use == AlertFieldUse::owner) {
      owner = column;
      owner_value = value;
    } else {
      // The owner is not among the changes: an UPDATE uses it to find the row and cannot move the
      // row to another account.
      changes += (changes.empty() ? "" : ", ") + column + " = " + value;
    }
  }
  const std::string select = "SELECT " + columns + " FROM " + table;
  // UPDATE and DELETE return the key, so a row comes back only if key and owner both matched. The
  // change and remove methods tell by it whether the account had such a record.
  return {.select_all = select + " ORDER BY " + key,
          .select_account = select + " WHERE " + owner + " = ?1 ORDER BY " + key,
          .insert = "INSERT INTO " + table + " (" + inserted + ") VALUES (" + values + ")",
          .update = "UPDATE " + table + " SET " + changes + " WHERE " + key + " = " + key_value +
                    " AND " + owner + " = " + owner_value + " RETURNING " + key,
          .remove = "DELETE FROM " + table + " WHERE " + key + " = ?1 AND " + owner +
                    " = ?2 RETURNING " + key};
}

// Built at the first use, once; the statements' cache holds on to the texts.
template <AlertRecord Record>
const TableSql& sql_of() {
  static const TableSql sql = table_sql<Record>();
  return sql;
}

template <class Value>
void bind_value(Statement& statement, int index, const Value& value) {
  // Kinds are stored by name and text lists as JSON. read_column turns both back, so a new member
  // type that needs converting needs a branch in both functions.
  if constexpr (KindValue<Value>) {
    statement.bind_at(index, to_string(value));
  } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
    statement.bind_at(index, text_list_json(value));
  } else {
    statement.bind_at(index, value);
  }
}

// Binds the members of `record` in table order, the key too for UPDATE, not for INSERT.
template <AlertRecord Record>
Statement& bind_record(Statement& statement, const Record& record, bool with_key) {
  statement.unbind();
  int index = 0;
  for_each_alert_field<Record>([&](const auto& field) {
    // A skipped key does not advance `index`, so the numbers fit `inserts` in table_sql; with the
    // key they fit `place`. An owner right after the key is thus ?1 for INSERT and ?2 for UPDATE.
    if (field.use == AlertFieldUse::key && !with_key) return;
    bind_value(statement, ++index, record.*field.member);
  });
  return statement;
}

// False for a value no member may have (a kind this build does not know).
template <class Value>
bool read_column(const Statement& row, int column, Value& into) {
  if constexpr (KindValue<Value>) {
    // A name that is not known leaves `into` as it was and gives false, on which record_of_row
    // gives up the whole row.
    auto kind = kind_named(kind_rows(Value{}), row.text(column));
    if (kind) into = *kind;
    return kind.has_value();
  } else if constexpr (std::is_same_v<Value, bool>) {
    into = row.integer(column) != 0;
  } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
    into = text_list_of_json(row.text(column));
  } else if constexpr (std::is_same_v<Value, std::optional<float>>) {
    into.reset();
    // NULL becomes an empty optional, which keeps a missing number apart from a stored 0.
    if (!row.is_null(column)) into = static_cast<float>(row.real(column));
  } else if constexpr (std::is_integral_v<Value>) {
    into = static_cast<Value>(row.integer(column));
  } else {
    into = row.text(column);
  }
  return true;
}

// A row of a select_* statement; none when it holds what no member may have.
template <AlertRecord Record>
std::optional<Record> record_of_row(const Statement& row) {
  Record record;
  bool readable = true;
  int column = 0;
  for_each_alert_field<Record>([&](const auto& field) {
    // Columns are read by position, which works because the SELECT lists them in the same field
    // order. read_column stands before `&& readable`, so `column` moves on even after an
    // unreadable value.
    readable = read_column(row, column++, record.*field.member) && readable;
  });
  if (!readable) return std::nullopt;
  return record;
}

// Stores a new vector instead of changing the old one, which readers may still hold. An empty list
// removes the entry, and `rules` or `channels` then answer with their shared empty list. Once the
// store is in use, the caller must hold cache_mutex_.
template <class Item>
void put_account_list(
    std::unordered_map<std::string, std::shared_ptr<const std::vector<Item>>>& lists,
    const std::string& account, std::vector<Item> items) {
  if (items.empty()) {
    lists.erase(account);
  } else {
    lists[account] = std::make_shared<const std::vector<Item>>(std::move(items));
  }
}

}  // namespace

// Exactly k_digest_after events still become one alert each; one event more and all of them go
// into a single alert. No events give no alert, so `take` queues nothing for a channel that has
// claimed nothing.
std::vector<Alert> alerts_of(const std::string& account, std::vector<AlertEvent> events) {
  std::vector<Alert> alerts;
  if (events.size() > k_digest_after) {
    alerts.push_back({account, std::move(events)});
    return alerts;
  }
  for (AlertEvent& event : events) alerts.push_back({account, {std::move(event)}});
  return alerts;
}

// Brings the tables up to date, then fills the cache with one full read of the rules and one of
// the channels. It prepares its statements on the local `db` and takes no lock, as there is no
// AlertStore yet that another thread could use. Errors begin with the path.
Result<std::unique_ptr<AlertStore>, std::string> AlertStore::open(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_write, k_alert_busy_limit_ms);
  if (!db) return path + ": " + db.error();
  // SQLite may open a file read-only although writing was asked for. Checked here, this shows at
  // the start and not at the first write.
  if (db->read_only()) return path + ": the file is read-only";
  // As the history's writer: in write-ahead-log mode a commit waits for no sync to the disk.
  if (Status set = db->run_script("PRAGMA synchronous = NORMAL"); !set) {
    return path + ": " + set.message();
  }
  // Has to come before the SELECTs below: SQLite does not prepare a statement on a table that does
  // not exist.
  if (Status migrated = migrate(*db, history_migrations()); !migrated) {
    return path + ": " + migrated.message();
  }

  auto cache = std::make_unique<Cache>();
  std::unordered_map<std::string, std::vector<AlertRule>> rules;
  std::unordered_map<std::string, std::vector<AlertChannel>> channels;
  auto select_rules = db->prepare(sql_of<AlertRule>().select_all);
  if (!select_rules) return path + ": " + select_rules.error();
  Status read = each_row(*db, *select_rules, [&](const Statement& row) {
    // A row that cannot be read is left out of the cache but stays in the database; the other rows
    // still load.
    if (auto rule = record_of_row<AlertRule>(row)) {
      // The account is looked up before the rule is moved from: since C++17 the object of a member
      // call is evaluated before its arguments.
      rules[rule->account].push_back(std::move(*rule));
    }
  });
  if (!read) return path + ": " + read.message();
  auto select_channels = db->prepare(sql_of<AlertChannel>().select_all);
  if (!select_channels) return path + ": " + select_channels.error();
  read = each_row(*db, *select_channels, [&](const Statement& row) {
    if (auto channel = record_of_row<AlertChannel>(row)) {
      channels[channel->account].push_back(std::move(*channel));
    }
  });
  if (!read) return path + ": " + read.message();
  for (auto& [account, list] : rules) put_account_list(cache->rules, account, std::move(list));
  for (auto& [account, list] : channels) {
    put_account_list(cache->channels, account, std::move(list));
  }
  return std::unique_ptr<AlertStore>(new AlertStore(std::move(db).value(), std::move(cache)));
}

AlertStore::AlertStore(Database db, std::unique_ptr<Cache> cache)
    : db_(std::move(db)), cache_(std::move(cache)) {}

AlertStore::~AlertStore() = default;

// Prepares a text at its first use and hands out the same Statement afterwards, so the caller must
// hold db_mutex_ for as long as it uses the pointer. `take` and others hold two statements at
// once, so adding one must not move those already there. The texts passed in are literals or those
// of sql_of, which live until the program ends.
Result<Statement*, std::string> AlertStore::statement(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return &found->second;
  auto prepared = db_.prepare(sql);
  if (!prepared) return prepared.error();
  return &statements_.emplace(sql, std::move(prepared).value()).first->second;
}

// Takes cache_mutex_ only, so a reader does not wait for a database write in progress. The result
// is never null: an account without rules gets the shared empty list. The list does not change in
// the caller's hands; a later change shows at the next call.
std::shared_ptr<const std::vector<AlertRule>> AlertStore::rules(const std::string& account) const {
  static const auto none = std::make_shared<const std::vector<AlertRule>>();
  std::lock_guard lock(cache_mutex_);
  auto found = cache_->rules.find(account);
  return found == cache_->rules.end() ? none : found->second;
}

std::shared_ptr<const std::vector<AlertChannel>> AlertStore::channels(
    const std::string& account) const {
  static const auto none = std::make_shared<const std::vector<AlertChannel>>();
  std::lock_guard lock(cache_mutex_);
  auto found = cache_->channels.find(account);
  return found == cache_->channels.end() ? none : found->second;
}

// `list` keeps the vector alive while it is searched, even if another thread replaces the
// account's channels meanwhile. The channel is returned as a copy, and only if it belongs to this
// account.
std::optional<AlertChannel> AlertStore::channel(const std::string& account, std::int64_t id) const {
  auto list = channels(account);
  auto found = std::find_if(list->begin(), list->end(),
                            [id](const AlertChannel& channel) { return channel.id == id; });
  if (found == list->end()) return std::nullopt;
  return *found;
}

// Reads the account's rules anew and swaps them in. The caller holds db_mutex_, so no other write
// through this store comes between the change and this read. cache_mutex_ is taken only after the
// read, which keeps readers from waiting on the database. If the read fails, the cached list stays
// as it was.
Status AlertStore::reload_rules(const std::string& account) {
  auto select = statement(sql_of<AlertRule>().select_account);
  if (!select) return Status::error(select.error());
  std::vector<AlertRule> list;
  (*select)->bind_all(account);
  Status read = each_row(db_, **select, [&](const Statement& row) {
    if (auto rule = record_of_row<AlertRule>(row)) list.push_back(std::move(*rule));
  });
  if (!read) return read;
  std::lock_guard lock(cache_mutex_);
  put_account_list(cache_->rules, account, std::move(list));
  return {};
}

// Does for channels what reload_rules does for rules, under the same condition that the caller
// holds db_mutex_.
Status AlertStore::reload_channels(const std::string& account) {
  auto select = statement(sql_of<AlertChannel>().select_account);
  if (!select) return Status::error(select.error());
  std::vector<AlertChannel> list;
  (*select)->bind_all(account);
  Status read = each_row(db_, **select, [&](const Statement& row) {
    if (auto channel = record_of_row<AlertChannel>(row)) list.push_back(std::move(*channel));
  });
  if (!read) return read;
  std::lock_guard lock(cache_mutex_);
  put_account_list(cache_->channels, account, std::move(list));
  return {};
}

Result<AlertRule, std::string> AlertStore::add_rule(AlertRule rule) {
  std::lock_guard lock(db_mutex_);
  auto insert = statement(sql_of<AlertRule>().insert);
  if (!insert) return insert.error();
  // The key is left out, so an id the caller put in `rule` has no effect; SQLite assigns one.
  bind_record(**insert, rule, false);
  if (Status inserted = ran(db_, **insert); !inserted) return inserted.message();
  // This is the id of the last insert on the connection. db_mutex_ is still held, so no other
  // insert through this store can have come between.
  rule.id = db_.last_insert_rowid();
  if (Status reloaded = reload_rules(rule.account); !reloaded) return reloaded.message();
  return rule;
}

// Compares the new rule with the cached one to see whether its reference prices still mean the
// same. If not, they are deleted in the transaction that changes the rule, so new settings are
// never stored beside old references. False means the account has no rule of that id.
Result<bool, std::string> AlertStore::change_rule(const AlertRule& rule) {
  std::lock_guard lock(db_mutex_);
  // Looked up under db_mutex_, so no other change made through this store can replace the rule
  // between this comparison and the UPDATE.
  const auto held = rules(rule.account);
  const auto before = std::find_if(held->begin(), held->end(),
                                   [&](const AlertRule& known) { return known.id == rule.id; });
  const bool measures_otherwise = before != held->end() && !measures_alike(*before, rule);
  bool changed = false;
  Status done = in_transaction(db_, [&]() -> Status {
    auto update = statement(sql_of<AlertRule>().update);
    if (!update) return Status::error(update.error());
    auto touched_row = touched(db_, bind_record(**update, rule, true));
    if (!touched_row) return Status::error(touched_row.error());
    changed = *touched_row;
    // The DELETE below goes by rule id alone. It runs only after the UPDATE has found the row
    // under this account.
    if (!changed || !measures_otherwise) return {};
    auto forget = statement("DELETE FROM alert_reference WHERE rule = ?1");
    if (!forget) return Status::error(forget.error());
    return ran(db_, (*forget)->bind_all(rule.id));
  });
  if (!done) return done.message();
  if (!changed) return false;
  if (Status reloaded = reload_rules(rule.account); !reloaded) return reloaded.message();
  return true;
}

Result<bool, std::string> AlertStore::remove_rule(const std::string& account, std::int64_t id) {
  std::lock_guard lock(db_mutex_);
  // The rule's sent marks and reference prices go with it, in one transaction.
  auto removed = remove_record(
      sql_of<AlertRule>().remove,
      {"DELETE FROM alert_sent WHERE rule = ?1", "DELETE FROM alert_reference WHERE rule = ?1"},
      account, id);
  if (removed && *removed) {
    if (Status reloaded = reload_rules(account); !reloaded) return reloaded.message();
  }
  return removed;
}

// Deletes one record and what hangs on it, all or nothing. The caller holds db_mutex_ and reloads
// the cache itself, as this method does not know which list is concerned. Each text in
// `dependents` takes the record's id as its only parameter.
Result<bool, std::string> AlertStore::remove_record(
    std::string_view remove_sql, std::initializer_list<std::string_view> dependents,
    const std::string& account, std::int64_t id) {
  bool removed = false;
  Status done = in_transaction(db_, [&]() -> Status {
    auto remove = statement(remove_sql);
    if (!remove) return Status::error(remove.error());
    auto touched_row = touched(db_, (*remove)->bind_all(id, account));
    if (!touched_row) return Status::error(touched_row.error());
    removed = *touched_row;
    // The dependents are deleted by id without looking at the account, so they must not run unless
    // the first DELETE matched both id and owner.
    if (!removed) return {};
    for (std::string_view sql : dependents) {
      auto drop = statement(sql);
      if (!drop) return Status::error(drop.error());
      if (Status dropped = ran(db_, (*drop)->bind_all(id)); !dropped) return dropped;
    }
    return {};
  });
  if (!done) return done.message();
  return removed;
}

Result<AlertChannel, std::string> AlertStore::add_channel(AlertChannel channel) {
  std::lock_guard lock(db_mutex_);
  auto insert = statement(sql_of<AlertChannel>().insert);
  if (!insert) return insert.error();
  bind_record(**insert, channel, false);
  if (Status inserted = ran(db_, **insert); !inserted) return inserted.message();
  channel.id = db_.last_insert_rowid();
  if (Status reloaded = reload_channels(channel.account); !reloaded) return reloaded.message();
  return channel;
}

Result<bool, std::string> AlertStore::change_channel(const AlertChannel& channel) {
  std::lock_guard lock(db_mutex_);
  auto update = statement(sql_of<AlertChannel>().update);
  if (!update) return update.error();
  auto changed = touched(db_, bind_record(**update, channel, true));
  // Hands on an error or a plain false as it is; in both cases no row changed and the cache needs
  // no reload.
  if (!changed || !*changed) return changed;
  if (Status reloaded = reload_channels(channel.account); !reloaded) return reloaded.message();
  return true;
}

Result<bool, std::string> AlertStore::remove_channel(const std::string& account, std::int64_t id) {
  std::lock_guard lock(db_mutex_);
  // Queued alerts go with the channel, so `heads` and `next_due` no longer count it.
  auto removed = remove_record(
      sql_of<AlertChannel>().remove,
      {"DELETE FROM alert_sent WHERE channel = ?1", "DELETE FROM alert_outbox WHERE channel = ?1",
       "DELETE FROM alert_held WHERE channel = ?1", "DELETE FROM alert_summary WHERE channel = ?1"},
      account, id);
  if (removed && *removed) {
    if (Status reloaded = reload_channels(account); !reloaded) return reloaded.message();
  }
  return removed;
}

Result<EventKeys, std::string> AlertStore::taken_keys() {
  std::lock_guard lock(db_mutex_);
  // alert_sent has a row for each channel that claimed an event; DISTINCT makes one key of them,
  // so an event claimed by three channels comes once. Rows of an unknown kind are passed over.
  auto select = statement("SELECT DISTINCT rule, kind, subject FROM alert_sent");
  if (!select) return select.error();
  EventKeys keys;
  (*select)->bind_all();
  Status read = each_row(db_, **select, [&](const Statement& row) {
    if (auto kind = parse_event_kind(row.text(1))) {
      keys.insert({row.integer(0), *kind, row.text(2)});
    }
  });
  if (!read) return read.message();
  return keys;
}

Result<CheckedSearches, std::string> AlertStore::checked_searches() {
  std::lock_guard lock(db_mutex_);
  auto select = statement("SELECT account, search FROM search_check");
  if (!select) return select.error();
  CheckedSearches searches;
  (*select)->bind_all();
  Status read = each_row(db_, **select,
                         [&](const Statement& row) { searches[row.text(0)].insert(row.text(1)); });
  if (!read) return read.message();
  return searches;
}

// Claims each event for each enabled channel and queues alerts only for what was newly claimed.
// With channels A and B and three events, one of them already claimed for B, A gets three and B
// two: five alerts if neither number is above k_digest_after. Claims and queue entries share a
// transaction, so a failure leaves no event marked as taken without its alert being queued.
Result<std::size_t, std::string> AlertStore::take(const std::string& account,
                                                  const std::vector<AlertEvent>& events,
                                                  std::span<const AlertChannel> channels,
                                                  std::int64_t now) {
  std::lock_guard lock(db_mutex_);
  std::size_t queued = 0;
  Status done = in_transaction(db_, [&]() -> Status {
    // On a conflict nothing is inserted and RETURNING gives no row. That is how an event already
    // claimed for the channel, or listed twice in `events`, is told from a new one.
    auto claim = statement(
        "INSERT INTO alert_sent (rule, kind, subject, channel, taken) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING RETURNING 1");
    if (!claim) return Status::error(claim.error());
    // ?4 fills both first_try and next_try, so a new entry is due at once unless an older one of
    // its channel is still waiting.
    auto enqueue = statement(
        "INSERT INTO alert_outbox (channel, account, alert, attempts, first_try, next_try) "
        "VALUES (?1, ?2, ?3, 0, ?4, ?4)");
    if (!enqueue) return Status::error(enqueue.error());
    for (const AlertChannel& channel : channels) {
      // A disabled channel claims nothing, so these events are not marked as taken for it.
      if (!channel.enabled) continue;
      std::vector<AlertEvent> fresh;
      for (const AlertEvent& event : events) {
        const EventKey key = key_of(event);
        auto claimed = touched(db_, (*claim)->bind_all(key.rule_id, to_string(key.kind),
                                                       key.subject, channel.id, now));
        if (!claimed) return Status::error(claimed.error());
        // Copied, not moved: the next channel goes through the same events.
        if (*claimed) fresh.push_back(event);
      }
      for (const Alert& alert : alerts_of(account, std::move(fresh))) {
        (*enqueue)->bind_all(channel.id, account, alert_json(alert), now);
        if (Status queued_one = ran(db_, **enqueue); !queued_one) return queued_one;
        ++queued;
      }
    }
    return {};
  });
  if (!done) return done.message();
  return queued;
}

// Deletes the marks of a key for all channels at once, after which `take` can claim the event
// again. The keys go in one transaction, so an error leaves all marks in place.
Status AlertStore::forget(std::span<const EventKey> keys) {
  if (keys.empty()) return {};
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> Status {
    auto remove =
        statement("DELETE FROM alert_sent WHERE rule = ?1 AND kind = ?2 AND subject = ?3");
    if (!remove) return Status::error(remove.error());
    for (const EventKey& key : keys) {
      (*remove)->bind_all(key.rule_id, to_string(key.kind), key.subject);
      if (Status removed = ran(db_, **remove); !removed) return removed;
    }
    return {};
  });
}

Result<std::vector<StoredReference>, std::string> AlertStore::references() {
  std::lock_guard lock(db_mutex_);
  // alert_reference holds no account, so the join fetches it from the rule. A reference whose rule
  // is gone is not returned.
  auto select = statement(
      "SELECT r.account, p.rule, p.auction, p.price FROM alert_reference p "
      "JOIN alert_rules r ON r.id = p.rule");
  if (!select) return select.error();
  std::vector<StoredReference> references;
  (*select)->bind_all();
  Status read = each_row(db_, **select, [&](const Statement& row) {
    references.push_back({.account = row.text(0),
                          .rule = row.integer(1),
                          .auction = row.text(2),
                          .price = static_cast<float>(row.real(3))});
  });
  if (!read) return read.message();
  return references;
}

// A change with a price inserts or overwrites the reference of that rule and auction, one without
// a price deletes it. The test is for presence, so a price of 0 is kept. All changes are stored
// together or not at all.
Status AlertStore::keep_references(std::span<const ReferenceChange> changes) {
  if (changes.empty()) return {};
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> Status {
    auto keep = statement(
        "INSERT INTO alert_reference (rule, auction, price) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (rule, auction) DO UPDATE SET price = excluded.price");
    if (!keep) return Status::error(keep.error());
    auto drop = statement("DELETE FROM alert_reference WHERE rule = ?1 AND auction = ?2");
    if (!drop) return Status::error(drop.error());
    for (const ReferenceChange& change : changes) {
      Statement& step = change.price ? (*keep)->bind_all(change.rule, change.auction, *change.price)
                                     : (*drop)->bind_all(change.rule, change.auction);
      if (Status done = ran(db_, step); !done) return done;
    }
    return {};
  });
}

// Gives for each channel with a queue the time of its oldest entry, the one with the lowest id.
// That entry decides when the channel is due, even if a newer one has an earlier next_try.
Result<std::vector<ChannelHead>, std::string> AlertStore::heads() {
  std::lock_guard lock(db_mutex_);
  // SQLite takes the bare column next_try from the row of min(id).
  auto select = statement("SELECT channel, min(id), next_try FROM alert_outbox GROUP BY channel");
  if (!select) return select.error();
  std::vector<ChannelHead> heads;
  (*select)->bind_all();
  Status read = each_row(db_, **select, [&](const Statement& row) {
    heads.push_back({.channel = row.integer(0), .next_try = row.integer(2)});
  });
  if (!read) return read.message();
  return heads;
}

// Returns the oldest entries first. Unreadable ones count towards `limit` before they are removed:
// with a limit of 10 and two unreadable rows, at most eight come back, so an empty result does not
// prove an empty queue.
Result<std::vector<OutboxEntry>, std::string> AlertStore::queue_of(std::int64_t channel,
                                                                   std::size_t limit) {
  std::lock_guard lock(db_mutex_);
  auto select = statement(
      "SELECT id, channel, account, alert, attempts, first_try, next_try FROM alert_outbox "
      "WHERE channel = ?1 ORDER BY id LIMIT ?2");
  if (!select) return select.error();
  (*select)->bind_all(channel, limit);
  return read_entries(**select, "DELETE FROM alert_outbox WHERE id = ?1",
                      [](const Statement& row, OutboxEntry& entry) {
                        entry.attempts = static_cast<int>(row.integer(4));
                        entry.first_try = row.integer(5);
                        entry.next_try = row.integer(6);
                      });
}

// Expects id, channel, account and alert as columns 0 to 3 of `select`; `rest`, if given, reads
// what follows. The caller holds db_mutex_ and has bound the parameters. An entry whose alert
// cannot be parsed is deleted by `remove_sql`, as it would otherwise stay at the head of its
// channel's queue.
Result<std::vector<OutboxEntry>, std::string> AlertStore::read_entries(
    Statement& select, std::string_view remove_sql,
    const std::function<void(const Statement&, OutboxEntry&)>& rest) {
  std::vector<OutboxEntry> entries;
  std::vector<std::int64_t> unreadable;
  Status read = each_row(db_, select, [&](const Statement& row) {
    auto alert = alert_of_json(row.text(3));
    if (!alert) {
      unreadable.push_back(row.integer(0));
      return;
    }
    OutboxEntry entry{.id = row.integer(0),
                      .channel = row.integer(1),
                      .account = row.text(2),
                      .alert = std::move(*alert)};
    if (rest) rest(row, entry);
    entries.push_back(std::move(entry));
  });
  if (!read) return read.message();
  // Deleted only after the read has ended, so the table does not change under the running SELECT.
  for (std::int64_t id : unreadable) {
    auto remove = statement(remove_sql);
    if (!remove) return remove.error();
    if (Status removed = ran(db_, (*remove)->bind_all(id)); !removed) return removed.message();
  }
  return entries;
}

Result<std::optional<std::int64_t>, std::string> AlertStore::next_due() {
  std::lock_guard lock(db_mutex_);
  // The inner query picks each channel's oldest entry, the outer one the earliest of their times.
  // If channel 1 has id 4 due at 200 and id 7 due at 100, and channel 2 has id 5 due at 150, the
  // answer is 150, because id 7 waits behind id 4.
  auto select = statement(
      "SELECT min(next_try) FROM (SELECT min(id), next_try FROM alert_outbox GROUP BY channel)");
  if (!select) return select.error();
  (*select)->bind_all();
  // min() without GROUP BY gives one row even for an empty table, so anything but a row is an
  // error. An empty outbox shows as NULL and becomes an empty optional.
  if ((*select)->step() != Statement::Step::row) return db_.error_message();
  std::optional<std::int64_t> next;
  if (!(*select)->is_null(0)) next = (*select)->integer(0);
  (*select)->reset();
  return next;
}

// Removes the entry and notes the time on the marks of its events in one transaction. The marks
// themselves stay, so `take` does not queue these events for the channel again until `forget`
// deletes them. A mark forgotten in the meantime matches no row, which is no error.
Status AlertStore::delivered(const OutboxEntry& entry, std::int64_t now) {
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> Status {
    auto remove = statement("DELETE FROM alert_outbox WHERE id = ?1");
    if (!remove) return Status::error(remove.error());
    if (Status removed = ran(db_, (*remove)->bind_all(entry.id)); !removed) return removed;
    auto mark = statement(
        "UPDATE alert_sent SET sent = ?1 "
        "WHERE rule = ?2 AND kind = ?3 AND subject = ?4 AND channel = ?5");
    if (!mark) return Status::error(mark.error());
    for (const AlertEvent& event : entry.alert.events) {
      const EventKey key = key_of(event);
      (*mark)->bind_all(now, key.rule_id, to_string(key.kind), key.subject, entry.channel);
      if (Status marked = ran(db_, **mark); !marked) return marked;
    }
    return {};
  });
}

// Stores the failed attempt on the entry and holds back the rest of its channel's queue as well.
// With a next_try of 500, entries of the channel due at 300 and 450 move to 500, while one due at
// 900 keeps its time. Only the failed entry gets new `attempts` and an error text.
Status AlertStore::retry_later(const OutboxEntry& entry, int attempts, std::int64_t next_try,
                               const std::string& error) {
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> Status {
    auto update = statement(
        "UPDATE alert_outbox SET attempts = ?2, next_try = ?3, last_error = ?4 WHERE id = ?1");
    if (!update) return Status::error(update.error());
    if (Status updated = ran(db_, (*update)->bind_all(entry.id, attempts, next_try, error));
        !updated) {
      return updated;
    }
    auto hold =
        statement("UPDATE alert_outbox SET next_try = ?2 WHERE channel = ?1 AND next_try < ?2");
    if (!hold) return Status::error(hold.error());
    return ran(db_, (*hold)->bind_all(entry.channel, next_try));
  });
}

// Takes the entry out of the queue without touching alert_sent, so its events stay claimed and
// `take` does not queue them again for that channel. An id that is no longer there deletes nothing
// and is no error.
Status AlertStore::drop(std::int64_t entry_id) {
  std::lock_guard lock(db_mutex_);
  auto remove = statement("DELETE FROM alert_outbox WHERE id = ?1");
  if (!remove) return Status::error(remove.error());
  return ran(db_, (*remove)->bind_all(entry_id));
}

}  // namespace bidwatch
