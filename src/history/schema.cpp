#include "history/schema.hpp"

#include <array>

namespace bidwatch {
namespace {

// Version 1. Times are Unix seconds, prices euros as the accounts file has them.
// - auction: every auction a refresh saw, per account and search; `price` is the last one
//   seen, `final_price` the price once it was final, `sold_at` its end moment (or, when
//   that is unknown, when it was first seen final): the time the sold statistics go by.
// - price_change: each price seen that differs from the one before it.
// - search_check: the last check of each search's listing page.
// - search_name, dismissed: what the users said.
constexpr std::string_view k_version_1 = R"sql(
CREATE TABLE auction (
  id INTEGER PRIMARY KEY,
  account TEXT NOT NULL,
  search TEXT NOT NULL,
  url TEXT NOT NULL,
  description TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  end_time INTEGER,
  price REAL NOT NULL,
  final_price REAL,
  sold_at INTEGER,
  UNIQUE (account, search, url)
);
CREATE INDEX auction_url ON auction (account, url);
CREATE TABLE price_change (
  auction INTEGER NOT NULL REFERENCES auction (id),
  at INTEGER NOT NULL,
  price REAL NOT NULL,
  PRIMARY KEY (auction, at)
) WITHOUT ROWID;
CREATE INDEX auction_sold ON auction (account, search, sold_at, final_price)
  WHERE final_price IS NOT NULL;
CREATE TABLE search_check (
  account TEXT NOT NULL,
  search TEXT NOT NULL,
  checked INTEGER NOT NULL,
  status INTEGER,
  error TEXT,
  row_count INTEGER NOT NULL,
  market_host INTEGER NOT NULL,
  listing INTEGER NOT NULL,
  PRIMARY KEY (account, search)
) WITHOUT ROWID;
CREATE TABLE search_name (
  account TEXT NOT NULL,
  search TEXT NOT NULL,
  name TEXT NOT NULL,
  PRIMARY KEY (account, search)
) WITHOUT ROWID;
CREATE TABLE dismissed (
  account TEXT NOT NULL,
  search TEXT NOT NULL,
  auction TEXT NOT NULL,
  PRIMARY KEY (account, search, auction)
) WITHOUT ROWID;
)sql";

// Version 2: alerts (src/alerts). Ids are never given twice (AUTOINCREMENT), so that what
// was sent for a removed rule or channel cannot be taken for a new one's.
// - alert_rules, alert_channels: what each account wants to hear about, and where; lists
//   are JSON arrays of strings, a channel's secret as the user gave it.
// - alert_sent: every event taken on for a channel (rule, kind, the auction or search
//   address), never twice; `sent` stays NULL until the alert got through.
// - alert_outbox: alerts waiting to be sent (the alert as JSON), so a restart loses none.
constexpr std::string_view k_version_2 = R"sql(
CREATE TABLE alert_rules (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  kind TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  searches TEXT NOT NULL,
  auctions TEXT NOT NULL,
  max_price REAL,
  target REAL,
  words_all TEXT NOT NULL,
  words_none TEXT NOT NULL,
  minutes_before INTEGER NOT NULL,
  failing_cycles INTEGER NOT NULL
);
CREATE INDEX alert_rules_account ON alert_rules (account);
CREATE TABLE alert_channels (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  account TEXT NOT NULL,
  kind TEXT NOT NULL,
  enabled INTEGER NOT NULL,
  address TEXT NOT NULL,
  secret TEXT NOT NULL,
  secret_header TEXT NOT NULL,
  priority INTEGER NOT NULL
);
CREATE INDEX alert_channels_account ON alert_channels (account);
CREATE TABLE alert_sent (
  rule INTEGER NOT NULL,
  kind TEXT NOT NULL,
  subject TEXT NOT NULL,
  channel INTEGER NOT NULL,
  taken INTEGER NOT NULL,
  sent INTEGER,
  PRIMARY KEY (rule, kind, subject, channel)
) WITHOUT ROWID;
CREATE INDEX alert_sent_channel ON alert_sent (channel);
CREATE TABLE alert_outbox (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  channel INTEGER NOT NULL,
  account TEXT NOT NULL,
  alert TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  first_try INTEGER NOT NULL,
  next_try INTEGER NOT NULL,
  last_error TEXT
);
CREATE INDEX alert_outbox_due ON alert_outbox (next_try);
)sql";

// Version 3: the auctions by their end, so that pruning (history_pruning.hpp) reads only
// those that ended before its cutoff. Auctions whose end is unknown are never pruned and
// stay out of it.
constexpr std::string_view k_version_3 = R"sql(
CREATE INDEX auction_end ON auction (end_time) WHERE end_time IS NOT NULL;
)sql";

// Version 4: how often each search's listing page is fetched, as its user set it. Only
// searches not checked every cycle have a row; `interval` is the name the HTTP interface
// gives ("5m", "15m", "60m", "paused").
constexpr std::string_view k_version_4 = R"sql(
CREATE TABLE search_interval (
  account TEXT NOT NULL,
  search TEXT NOT NULL,
  interval TEXT NOT NULL CHECK (interval IN ('5m', '15m', '60m', 'paused')),
  PRIMARY KEY (account, search)
) WITHOUT ROWID;
)sql";

// Version 5: the auctions each account watches, by auction address whatever search holds
// it: a star, a note and the user's own limit (euros, NULL: none), with when it was set.
// Only entries that hold something have a row.
constexpr std::string_view k_version_5 = R"sql(
CREATE TABLE watched (
  account TEXT NOT NULL,
  auction TEXT NOT NULL,
  starred INTEGER NOT NULL,
  note TEXT NOT NULL,
  max_price REAL,
  set_at INTEGER NOT NULL,
  PRIMARY KEY (account, auction)
) WITHOUT ROWID;
)sql";

// Version 6: price movements and more channels. Rules: a price_rose or price_fell rule's
// least movement in percent and in euros (NULL: none) and the price it is measured from.
// Channels: the language of their texts (empty: the service's), a Telegram chat and a
// Matrix room, quiet hours and the moment of a daily summary ("HH:MM", empty: none).
constexpr std::string_view k_version_6 = R"sql(
ALTER TABLE alert_rules ADD COLUMN percent REAL;
ALTER TABLE alert_rules ADD COLUMN amount REAL;
ALTER TABLE alert_rules ADD COLUMN since TEXT NOT NULL DEFAULT 'last_alert';
ALTER TABLE alert_channels ADD COLUMN language TEXT NOT NULL DEFAULT '';
ALTER TABLE alert_channels ADD COLUMN chat_id TEXT NOT NULL DEFAULT '';
ALTER TABLE alert_channels ADD COLUMN room_id TEXT NOT NULL DEFAULT '';
ALTER TABLE alert_channels ADD COLUMN quiet_from TEXT NOT NULL DEFAULT '';
ALTER TABLE alert_channels ADD COLUMN quiet_until TEXT NOT NULL DEFAULT '';
ALTER TABLE alert_channels ADD COLUMN quiet_urgent INTEGER NOT NULL DEFAULT 0;
ALTER TABLE alert_channels ADD COLUMN summary_at TEXT NOT NULL DEFAULT '';
)sql";

// Version 7: the token of each account's calendar feed, hashed: the token itself is shown
// once when made and kept nowhere. At most one per account; a new one replaces the old.
constexpr std::string_view k_version_7 = R"sql(
CREATE TABLE calendar_token (
  account TEXT PRIMARY KEY,
  hash TEXT NOT NULL,
  made_at INTEGER NOT NULL
) WITHOUT ROWID;
)sql";

// Version 8: the outbox by channel, in its order: each channel's queue (its alerts by id)
// and every channel's head are read from it, not from a walk of the whole outbox.
constexpr std::string_view k_version_8 = R"sql(
CREATE INDEX alert_outbox_queue ON alert_outbox (channel, id);
)sql";

// Version 9: quiet hours and daily summaries of channels.
// - alert_held: alerts of a channel that fell due during its quiet hours, with their outbox
//   ids, so that at their end they go back to the outbox (as one digest) in their place.
// - alert_summary: the local date ("YYYY-MM-DD") of each channel's last daily summary.
constexpr std::string_view k_version_9 = R"sql(
CREATE TABLE alert_held (
  id INTEGER PRIMARY KEY,
  channel INTEGER NOT NULL,
  account TEXT NOT NULL,
  alert TEXT NOT NULL
);
CREATE INDEX alert_held_channel ON alert_held (channel);
CREATE TABLE alert_summary (
  channel INTEGER PRIMARY KEY,
  day TEXT NOT NULL
);
)sql";

// Version 10: the price each price_rose or price_fell rule measures an auction's movement
// from (the price of its last alert, or the one first seen), so that a restart keeps it.
// Rows go with their rule and with an auction the rule no longer sees.
constexpr std::string_view k_version_10 = R"sql(
CREATE TABLE alert_reference (
  rule INTEGER NOT NULL,
  auction TEXT NOT NULL,
  price REAL NOT NULL,
  PRIMARY KEY (rule, auction)
) WITHOUT ROWID;
)sql";

constexpr std::array<std::string_view, 10> k_migrations = {
    k_version_1, k_version_2, k_version_3, k_version_4, k_version_5,
    k_version_6, k_version_7, k_version_8, k_version_9, k_version_10};

}  // namespace

std::span<const std::string_view> history_migrations() { return k_migrations; }

Result<int, std::string> schema_version(Database& db) {
  auto statement = db.prepare("PRAGMA user_version");
  if (!statement) return statement.error();
  if (statement->step() != Statement::Step::row) return db.error_message();
  return static_cast<int>(statement->integer(0));
}

Status migrate(Database& db, std::span<const std::string_view> steps) {
  auto version = schema_version(db);
  if (!version) return Status::error(version.error());
  const std::size_t known = steps.size();
  if (*version < 0 || static_cast<std::size_t>(*version) > known) {
    return Status::error("schema version " + std::to_string(*version) +
                         " is not one this bidwatch knows (0 to " + std::to_string(known) + ")");
  }
  for (auto next = static_cast<std::size_t>(*version); next < known; ++next) {
    auto transaction = Transaction::begin(db);
    if (!transaction) return Status::error(transaction.error());
    // PRAGMA takes no parameters; the number is the step's own, never data.
    const std::string set_version = "PRAGMA user_version = " + std::to_string(next + 1);
    Status stepped = db.run_script(steps[next]);
    if (stepped) stepped = db.run_script(set_version);
    if (stepped) stepped = transaction->commit();
    if (!stepped) {
      return Status::error("migrating to schema version " + std::to_string(next + 1) + ": " +
                           stepped.message());
    }
  }
  return {};
}

}  // namespace bidwatch
