#include "alerts/alert_store.hpp"

#include <algorithm>
#include <utility>

#include "alerts/alert_json.hpp"
#include "history/schema.hpp"

namespace bidwatch {

struct AlertStore::Cache {
  std::unordered_map<std::string, std::shared_ptr<const std::vector<AlertRule>>> rules;
  std::unordered_map<std::string, std::shared_ptr<const std::vector<AlertChannel>>> channels;
};

namespace {

constexpr std::string_view k_select_rules =
    "SELECT id, account, kind, enabled, searches, auctions, max_price, target, words_all, "
    "words_none, minutes_before, failing_cycles FROM alert_rules ORDER BY id";
constexpr std::string_view k_select_account_rules =
    "SELECT id, account, kind, enabled, searches, auctions, max_price, target, words_all, "
    "words_none, minutes_before, failing_cycles FROM alert_rules WHERE account = ?1 ORDER BY id";
constexpr std::string_view k_select_channels =
    "SELECT id, account, kind, enabled, address, secret, secret_header, priority "
    "FROM alert_channels ORDER BY id";
constexpr std::string_view k_select_account_channels =
    "SELECT id, account, kind, enabled, address, secret, secret_header, priority "
    "FROM alert_channels WHERE account = ?1 ORDER BY id";

std::optional<float> optional_price(const Statement& row, int column) {
  if (row.is_null(column)) return std::nullopt;
  return static_cast<float>(row.real(column));
}

std::optional<AlertRule> rule_of_row(const Statement& row) {
  auto kind = parse_rule_kind(row.text(2));
  if (!kind) return std::nullopt;
  return AlertRule{.id = row.integer(0),
                   .account = row.text(1),
                   .kind = *kind,
                   .enabled = row.integer(3) != 0,
                   .searches = text_list_of_json(row.text(4)),
                   .auctions = text_list_of_json(row.text(5)),
                   .max_price = optional_price(row, 6),
                   .target = optional_price(row, 7),
                   .words_all = text_list_of_json(row.text(8)),
                   .words_none = text_list_of_json(row.text(9)),
                   .minutes_before = static_cast<int>(row.integer(10)),
                   .failing_cycles = static_cast<int>(row.integer(11))};
}

std::optional<AlertChannel> channel_of_row(const Statement& row) {
  auto kind = parse_channel_kind(row.text(2));
  if (!kind) return std::nullopt;
  return AlertChannel{.id = row.integer(0),
                      .account = row.text(1),
                      .kind = *kind,
                      .enabled = row.integer(3) != 0,
                      .address = row.text(4),
                      .secret = row.text(5),
                      .secret_header = row.text(6),
                      .priority = static_cast<int>(row.integer(7))};
}

// Steps `statement` through its rows, each to `add`.
template <class Add>
std::optional<std::string> each_row(Database& db, Statement& statement, Add add) {
  for (;;) {
    const Statement::Step step = statement.step();
    if (step == Statement::Step::failed) return db.error_message();
    if (step == Statement::Step::done) return std::nullopt;
    add(statement);
  }
}

// Whether a statement with RETURNING gave a row: the change it makes touched something.
Result<bool, std::string> touched(Database& db, Statement& statement) {
  const Statement::Step step = statement.step();
  if (step == Statement::Step::failed) return db.error_message();
  if (step == Statement::Step::done) return false;
  if (statement.step() == Statement::Step::failed) return db.error_message();
  statement.reset();
  return true;
}

std::optional<std::string> ran(Database& db, Statement& statement) {
  if (!statement.run()) return db.error_message();
  return std::nullopt;
}

// Runs `change` in one transaction on `db`, committed when it gives no error.
template <class Change>
std::optional<std::string> in_transaction(Database& db, Change change) {
  auto transaction = Transaction::begin(db);
  if (!transaction) return transaction.error();
  if (auto error = change()) return error;  // rolled back as the transaction goes
  if (Status committed = transaction->commit(); !committed) return committed.message();
  return std::nullopt;
}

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

std::vector<Alert> alerts_of(const std::string& account, std::vector<AlertEvent> events) {
  std::vector<Alert> alerts;
  if (events.size() > k_digest_after) {
    alerts.push_back({account, std::move(events)});
    return alerts;
  }
  for (AlertEvent& event : events) alerts.push_back({account, {std::move(event)}});
  return alerts;
}

Result<std::unique_ptr<AlertStore>, std::string> AlertStore::open(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_write, k_alert_busy_limit_ms);
  if (!db) return path + ": " + db.error();
  if (db->read_only()) return path + ": the file is read-only";
  // As the history's writer: in write-ahead-log mode a commit waits for no sync to the disk.
  if (Status set = db->run_script("PRAGMA synchronous = NORMAL"); !set) {
    return path + ": " + set.message();
  }
  if (Status migrated = migrate(*db, history_migrations()); !migrated) {
    return path + ": " + migrated.message();
  }

  auto cache = std::make_unique<Cache>();
  std::unordered_map<std::string, std::vector<AlertRule>> rules;
  std::unordered_map<std::string, std::vector<AlertChannel>> channels;
  auto select_rules = db->prepare(k_select_rules);
  if (!select_rules) return path + ": " + select_rules.error();
  auto error = each_row(*db, *select_rules, [&](const Statement& row) {
    if (auto rule = rule_of_row(row)) rules[rule->account].push_back(std::move(*rule));
  });
  if (error) return path + ": " + *error;
  auto select_channels = db->prepare(k_select_channels);
  if (!select_channels) return path + ": " + select_channels.error();
  error = each_row(*db, *select_channels, [&](const Statement& row) {
    if (auto channel = channel_of_row(row)) {
      channels[channel->account].push_back(std::move(*channel));
    }
  });
  if (error) return path + ": " + *error;
  for (auto& [account, list] : rules) put_account_list(cache->rules, account, std::move(list));
  for (auto& [account, list] : channels) {
    put_account_list(cache->channels, account, std::move(list));
  }
  return std::unique_ptr<AlertStore>(new AlertStore(std::move(db).value(), std::move(cache)));
}

AlertStore::AlertStore(Database db, std::unique_ptr<Cache> cache)
    : db_(std::move(db)), cache_(std::move(cache)) {}

AlertStore::~AlertStore() = default;

Result<Statement*, std::string> AlertStore::statement(std::string_view sql) {
  auto found = statements_.find(sql);
  if (found != statements_.end()) return &found->second;
  auto prepared = db_.prepare(sql);
  if (!prepared) return prepared.error();
  return &statements_.emplace(sql, std::move(prepared).value()).first->second;
}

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

std::optional<AlertChannel> AlertStore::channel(const std::string& account, std::int64_t id) const {
  auto list = channels(account);
  auto found = std::find_if(list->begin(), list->end(),
                            [id](const AlertChannel& channel) { return channel.id == id; });
  if (found == list->end()) return std::nullopt;
  return *found;
}

std::optional<std::string> AlertStore::reload_rules(const std::string& account) {
  auto select = statement(k_select_account_rules);
  if (!select) return select.error();
  std::vector<AlertRule> list;
  (*select)->bind_all(account);
  auto error = each_row(db_, **select, [&](const Statement& row) {
    if (auto rule = rule_of_row(row)) list.push_back(std::move(*rule));
  });
  if (error) return error;
  std::lock_guard lock(cache_mutex_);
  put_account_list(cache_->rules, account, std::move(list));
  return std::nullopt;
}

std::optional<std::string> AlertStore::reload_channels(const std::string& account) {
  auto select = statement(k_select_account_channels);
  if (!select) return select.error();
  std::vector<AlertChannel> list;
  (*select)->bind_all(account);
  auto error = each_row(db_, **select, [&](const Statement& row) {
    if (auto channel = channel_of_row(row)) list.push_back(std::move(*channel));
  });
  if (error) return error;
  std::lock_guard lock(cache_mutex_);
  put_account_list(cache_->channels, account, std::move(list));
  return std::nullopt;
}

Result<AlertRule, std::string> AlertStore::add_rule(AlertRule rule) {
  std::lock_guard lock(db_mutex_);
  auto insert = statement(
      "INSERT INTO alert_rules (account, kind, enabled, searches, auctions, max_price, target, "
      "words_all, words_none, minutes_before, failing_cycles) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!insert) return insert.error();
  (*insert)->bind_all(rule.account, to_string(rule.kind), rule.enabled,
                      text_list_json(rule.searches), text_list_json(rule.auctions), rule.max_price,
                      rule.target, text_list_json(rule.words_all), text_list_json(rule.words_none),
                      rule.minutes_before, rule.failing_cycles);
  if (auto error = ran(db_, **insert)) return *error;
  rule.id = db_.last_insert_rowid();
  if (auto error = reload_rules(rule.account)) return *error;
  return rule;
}

Result<bool, std::string> AlertStore::change_rule(const AlertRule& rule) {
  std::lock_guard lock(db_mutex_);
  auto update = statement(
      "UPDATE alert_rules SET kind = ?3, enabled = ?4, searches = ?5, auctions = ?6, "
      "max_price = ?7, target = ?8, words_all = ?9, words_none = ?10, minutes_before = ?11, "
      "failing_cycles = ?12 WHERE id = ?1 AND account = ?2 RETURNING id");
  if (!update) return update.error();
  (*update)->bind_all(rule.id, rule.account, to_string(rule.kind), rule.enabled,
                      text_list_json(rule.searches), text_list_json(rule.auctions), rule.max_price,
                      rule.target, text_list_json(rule.words_all), text_list_json(rule.words_none),
                      rule.minutes_before, rule.failing_cycles);
  auto changed = touched(db_, **update);
  if (!changed || !*changed) return changed;
  if (auto error = reload_rules(rule.account)) return *error;
  return true;
}

Result<bool, std::string> AlertStore::remove_rule(const std::string& account, std::int64_t id) {
  std::lock_guard lock(db_mutex_);
  bool removed = false;
  auto error = in_transaction(db_, [&]() -> std::optional<std::string> {
    auto remove = statement("DELETE FROM alert_rules WHERE id = ?1 AND account = ?2 RETURNING id");
    if (!remove) return remove.error();
    auto done = touched(db_, (*remove)->bind_all(id, account));
    if (!done) return done.error();
    removed = *done;
    if (!removed) return std::nullopt;
    auto sent = statement("DELETE FROM alert_sent WHERE rule = ?1");
    if (!sent) return sent.error();
    return ran(db_, (*sent)->bind_all(id));
  });
  if (error) return *error;
  if (removed) {
    if (auto reload = reload_rules(account)) return *reload;
  }
  return removed;
}

Result<AlertChannel, std::string> AlertStore::add_channel(AlertChannel channel) {
  std::lock_guard lock(db_mutex_);
  auto insert = statement(
      "INSERT INTO alert_channels (account, kind, enabled, address, secret, secret_header, "
      "priority) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!insert) return insert.error();
  (*insert)->bind_all(channel.account, to_string(channel.kind), channel.enabled, channel.address,
                      channel.secret, channel.secret_header, channel.priority);
  if (auto error = ran(db_, **insert)) return *error;
  channel.id = db_.last_insert_rowid();
  if (auto error = reload_channels(channel.account)) return *error;
  return channel;
}

Result<bool, std::string> AlertStore::change_channel(const AlertChannel& channel) {
  std::lock_guard lock(db_mutex_);
  auto update = statement(
      "UPDATE alert_channels SET kind = ?3, enabled = ?4, address = ?5, secret = ?6, "
      "secret_header = ?7, priority = ?8 WHERE id = ?1 AND account = ?2 RETURNING id");
  if (!update) return update.error();
  (*update)->bind_all(channel.id, channel.account, to_string(channel.kind), channel.enabled,
                      channel.address, channel.secret, channel.secret_header, channel.priority);
  auto changed = touched(db_, **update);
  if (!changed || !*changed) return changed;
  if (auto error = reload_channels(channel.account)) return *error;
  return true;
}

Result<bool, std::string> AlertStore::remove_channel(const std::string& account, std::int64_t id) {
  std::lock_guard lock(db_mutex_);
  bool removed = false;
  auto error = in_transaction(db_, [&]() -> std::optional<std::string> {
    auto remove =
        statement("DELETE FROM alert_channels WHERE id = ?1 AND account = ?2 RETURNING id");
    if (!remove) return remove.error();
    auto done = touched(db_, (*remove)->bind_all(id, account));
    if (!done) return done.error();
    removed = *done;
    if (!removed) return std::nullopt;
    for (std::string_view sql : {std::string_view("DELETE FROM alert_sent WHERE channel = ?1"),
                                 std::string_view("DELETE FROM alert_outbox WHERE channel = ?1")}) {
      auto drop = statement(sql);
      if (!drop) return drop.error();
      if (auto failed = ran(db_, (*drop)->bind_all(id))) return failed;
    }
    return std::nullopt;
  });
  if (error) return *error;
  if (removed) {
    if (auto reload = reload_channels(account)) return *reload;
  }
  return removed;
}

Result<EventKeys, std::string> AlertStore::taken_keys() {
  std::lock_guard lock(db_mutex_);
  auto select = statement("SELECT DISTINCT rule, kind, subject FROM alert_sent");
  if (!select) return select.error();
  EventKeys keys;
  (*select)->bind_all();
  auto error = each_row(db_, **select, [&](const Statement& row) {
    if (auto kind = parse_event_kind(row.text(1))) {
      keys.insert({row.integer(0), *kind, row.text(2)});
    }
  });
  if (error) return *error;
  return keys;
}

Result<CheckedSearches, std::string> AlertStore::checked_searches() {
  std::lock_guard lock(db_mutex_);
  auto select = statement("SELECT account, search FROM search_check");
  if (!select) return select.error();
  CheckedSearches searches;
  (*select)->bind_all();
  auto error = each_row(db_, **select,
                        [&](const Statement& row) { searches[row.text(0)].insert(row.text(1)); });
  if (error) return *error;
  return searches;
}

Result<std::size_t, std::string> AlertStore::take(const std::string& account,
                                                  const std::vector<AlertEvent>& events,
                                                  std::span<const AlertChannel> channels,
                                                  std::int64_t now) {
  std::lock_guard lock(db_mutex_);
  std::size_t queued = 0;
  auto error = in_transaction(db_, [&]() -> std::optional<std::string> {
    auto claim = statement(
        "INSERT INTO alert_sent (rule, kind, subject, channel, taken) "
        "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING RETURNING 1");
    if (!claim) return claim.error();
    auto enqueue = statement(
        "INSERT INTO alert_outbox (channel, account, alert, attempts, first_try, next_try) "
        "VALUES (?1, ?2, ?3, 0, ?4, ?4)");
    if (!enqueue) return enqueue.error();
    for (const AlertChannel& channel : channels) {
      if (!channel.enabled) continue;
      std::vector<AlertEvent> fresh;
      for (const AlertEvent& event : events) {
        const EventKey key = key_of(event);
        auto claimed = touched(db_, (*claim)->bind_all(key.rule_id, to_string(key.kind),
                                                       key.subject, channel.id, now));
        if (!claimed) return claimed.error();
        if (*claimed) fresh.push_back(event);
      }
      for (const Alert& alert : alerts_of(account, std::move(fresh))) {
        (*enqueue)->bind_all(channel.id, account, alert_json(alert), now);
        if (auto failed = ran(db_, **enqueue)) return failed;
        ++queued;
      }
    }
    return std::nullopt;
  });
  if (error) return *error;
  return queued;
}

std::optional<std::string> AlertStore::forget(std::span<const EventKey> keys) {
  if (keys.empty()) return std::nullopt;
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> std::optional<std::string> {
    auto remove =
        statement("DELETE FROM alert_sent WHERE rule = ?1 AND kind = ?2 AND subject = ?3");
    if (!remove) return remove.error();
    for (const EventKey& key : keys) {
      (*remove)->bind_all(key.rule_id, to_string(key.kind), key.subject);
      if (auto failed = ran(db_, **remove)) return failed;
    }
    return std::nullopt;
  });
}

Result<std::vector<OutboxEntry>, std::string> AlertStore::due(std::int64_t now, std::size_t limit) {
  std::lock_guard lock(db_mutex_);
  auto select = statement(
      "SELECT id, channel, account, alert, attempts, first_try, next_try FROM alert_outbox "
      "WHERE next_try <= ?1 ORDER BY next_try, id LIMIT ?2");
  if (!select) return select.error();
  std::vector<OutboxEntry> entries;
  std::vector<std::int64_t> unreadable;
  (*select)->bind_all(now, limit);
  auto error = each_row(db_, **select, [&](const Statement& row) {
    auto alert = alert_of_json(row.text(3));
    if (!alert) {
      unreadable.push_back(row.integer(0));
      return;
    }
    entries.push_back({.id = row.integer(0),
                       .channel = row.integer(1),
                       .account = row.text(2),
                       .alert = std::move(*alert),
                       .attempts = static_cast<int>(row.integer(4)),
                       .first_try = row.integer(5),
                       .next_try = row.integer(6)});
  });
  if (error) return *error;
  for (std::int64_t id : unreadable) {
    auto remove = statement("DELETE FROM alert_outbox WHERE id = ?1");
    if (!remove) return remove.error();
    if (auto failed = ran(db_, (*remove)->bind_all(id))) return *failed;
  }
  return entries;
}

Result<std::optional<std::int64_t>, std::string> AlertStore::next_due() {
  std::lock_guard lock(db_mutex_);
  auto select = statement("SELECT min(next_try) FROM alert_outbox");
  if (!select) return select.error();
  (*select)->bind_all();
  if ((*select)->step() != Statement::Step::row) return db_.error_message();
  std::optional<std::int64_t> next;
  if (!(*select)->is_null(0)) next = (*select)->integer(0);
  (*select)->reset();
  return next;
}

std::optional<std::string> AlertStore::delivered(const OutboxEntry& entry, std::int64_t now) {
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> std::optional<std::string> {
    auto remove = statement("DELETE FROM alert_outbox WHERE id = ?1");
    if (!remove) return remove.error();
    if (auto failed = ran(db_, (*remove)->bind_all(entry.id))) return failed;
    auto mark = statement(
        "UPDATE alert_sent SET sent = ?1 "
        "WHERE rule = ?2 AND kind = ?3 AND subject = ?4 AND channel = ?5");
    if (!mark) return mark.error();
    for (const AlertEvent& event : entry.alert.events) {
      const EventKey key = key_of(event);
      (*mark)->bind_all(now, key.rule_id, to_string(key.kind), key.subject, entry.channel);
      if (auto failed = ran(db_, **mark)) return failed;
    }
    return std::nullopt;
  });
}

std::optional<std::string> AlertStore::retry_later(const OutboxEntry& entry, int attempts,
                                                   std::int64_t next_try,
                                                   const std::string& error) {
  std::lock_guard lock(db_mutex_);
  return in_transaction(db_, [&]() -> std::optional<std::string> {
    auto update = statement(
        "UPDATE alert_outbox SET attempts = ?2, next_try = ?3, last_error = ?4 WHERE id = ?1");
    if (!update) return update.error();
    if (auto failed = ran(db_, (*update)->bind_all(entry.id, attempts, next_try, error))) {
      return failed;
    }
    auto hold =
        statement("UPDATE alert_outbox SET next_try = ?2 WHERE channel = ?1 AND next_try < ?2");
    if (!hold) return hold.error();
    return ran(db_, (*hold)->bind_all(entry.channel, next_try));
  });
}

std::optional<std::string> AlertStore::drop(std::int64_t entry_id) {
  std::lock_guard lock(db_mutex_);
  auto remove = statement("DELETE FROM alert_outbox WHERE id = ?1");
  if (!remove) return remove.error();
  return ran(db_, (*remove)->bind_all(entry_id));
}

}  // namespace bidwatch
