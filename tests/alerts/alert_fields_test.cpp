/*
 * Checks that the field tables of rules and channels agree with everything built on them. The
 * first test compares the tables with the columns of a freshly migrated database. The others send
 * two sample records of each type through JSON and through the store and expect them back
 * unchanged. That proves something only if the samples fill each given member with telling values,
 * which expect_every_member_set() checks before the JSON test relies on it.
 */
#include "alerts/alert_fields.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "alerts/alert_json.hpp"
#include "alerts/alert_store.hpp"
#include "history/schema.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

// A column as bidwatch.db declares it.
struct Column {
  std::string type;
  // Set only for a column that declares NOT NULL itself, so it stays false for a key.
  bool not_null = false;
  bool key = false;
  bool operator==(const Column&) const = default;
};

// Lets a failed comparison print a column readably, such as "TEXT NOT NULL", instead of as raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Column& column) {
  return out << column.type << (column.not_null ? " NOT NULL" : "") << (column.key ? " KEY" : "");
}

using Columns = std::map<std::string, Column>;

// Builds the columns that the field table of a record type promises. The result is a map by name,
// so the order of the columns does not count in the comparison.
template <AlertRecord Record>
Columns table_columns() {
  Columns columns;
  for (const AlertFieldHeading& heading : k_alert_field_headings<Record>) {
    const bool key = heading.use == AlertFieldUse::key;
    // A key column is expected without NOT NULL even when its heading is not nullable, because
    // SQLite reports that flag only where the column declares it.
    columns[std::string(heading.column)] = {std::string(heading.sql_type),
                                            !heading.nullable && !key, key};
  }
  return columns;
}

// Reads the columns that the database really has. A table that does not exist gives no rows and so
// an empty map, which then fails the comparison with the field table.
Columns database_columns(Database& db, std::string_view table) {
  // The name notnull is quoted because it is a keyword in SQLite. The pk value is 0 for a column
  // outside the primary key and its position in the key otherwise, hence the test against 0 below.
  auto info = db.prepare(R"(SELECT name, type, "notnull", pk FROM pragma_table_info(?1))");
  EXPECT_TRUE(info) << info.error();
  Columns columns;
  if (!info) return columns;
  info->bind_all(table);
  while (info->step() == Statement::Step::row) {
    columns[info->text(0)] = {info->text(1), info->integer(2) != 0, info->integer(3) != 0};
  }
  return columns;
}

// The field tables and the schema steps of history/schema.cpp name the same columns: a
// member added to a table needs its column added by a new step, and the other way round.
TEST(AlertFieldsTest, TablesAreTheColumnsOfTheMigratedDatabase) {
  test::TempDir dir;
  auto db = Database::open(dir.file("bidwatch.db"), Database::Access::read_write);
  ASSERT_TRUE(db) << db.error();
  // Runs on a new, empty file, so the columns compared are the result of the migrations alone.
  Status migrated = migrate(*db, history_migrations());
  ASSERT_TRUE(migrated) << migrated.message();
  EXPECT_EQ(database_columns(*db, AlertFields<AlertRule>::table), table_columns<AlertRule>());
  EXPECT_EQ(database_columns(*db, AlertFields<AlertChannel>::table), table_columns<AlertChannel>());
}

// Every given member differs from a new record's, and from the other one's.
const AlertRule k_rule{.id = 0,
                       .account = "alice",
                       .kind = RuleKind::price_at_or_below,
                       .enabled = false,
                       .searches = {"http://m/list?q=a", "http://m/list?q=b"},
                       .auctions = {"http://m/item/1"},
                       .max_price = 12.5f,
                       .target = 3.25f,
                       .words_all = {"Eiche", "massiv"},
                       .words_none = {"defekt"},
                       .minutes_before = 30,
                       .failing_cycles = 4,
                       .percent = 12.5f,
                       .amount = 2.0f,
                       .since = PriceBasis::first_seen};
const AlertRule k_other_rule{.id = 0,
                             .account = "alice",
                             .kind = RuleKind::search_failing,
                             .enabled = true,
                             .searches = {},
                             .auctions = {"http://m/item/2", "http://m/item/3"},
                             .max_price = std::nullopt,
                             .target = 1000.0f,
                             .words_all = {},
                             .words_none = {"\u00d6l", "Rahmen"},
                             .minutes_before = 10080,
                             .failing_cycles = 1,
                             .percent = 100.0f,
                             .amount = std::nullopt,
                             .since = PriceBasis::last_alert};
// Carries a chat id and a room id although it is a webhook: members that its kind does not need
// must be kept all the same.
const AlertChannel k_channel{.id = 0,
                             .account = "alice",
                             .kind = ChannelKind::webhook,
                             .enabled = false,
                             .address = "https://hooks.example/x",
                             .secret = "s3cret",
                             .secret_header = "Authorization",
                             .priority = 5,
                             .language = "en",
                             .chat_id = "-100123",
                             .room_id = "!abc:example.org",
                             .quiet_from = "22:00",
                             .quiet_until = "07:00",
                             .quiet_urgent = true,
                             .summary_at = "08:30"};
const AlertChannel k_other_channel{.id = 0,
                                   .account = "alice",
                                   .kind = ChannelKind::email,
                                   .enabled = true,
                                   .address = "max@example.org",
                                   .secret = "",
                                   .secret_header = "X-Other",
                                   .priority = 1,
                                   .language = "de",
                                   .chat_id = "42",
                                   .room_id = "!other:example.org",
                                   .quiet_from = "23:30",
                                   .quiet_until = "06:00",
                                   .quiet_urgent = false,
                                   .summary_at = "20:00"};

// Fails when a sample leaves a given member at its default or gives both samples the same value.
// Without this, a member that is lost on the way could go unnoticed, since the fresh record would
// hold the expected value anyway. A member newly added to a table fails here until the samples set
// it.
template <AlertRecord Record>
void expect_every_member_set(const Record& record, const Record& other) {
  const Record fresh{};
  for_each_alert_field<Record>([&](const auto& field) {
    // The id and the account are alike in both samples, so only members that a body may give are
    // compared. The return leaves just this field's call.
    if (field.use != AlertFieldUse::given) return;
    EXPECT_FALSE(record.*field.member == fresh.*field.member) << field.name;
    EXPECT_FALSE(record.*field.member == other.*field.member) << field.name;
  });
}

TEST(AlertFieldsTest, EveryMemberIsWrittenAndReadBack) {
  expect_every_member_set(k_rule, k_other_rule);
  expect_every_member_set(k_channel, k_other_channel);
  for (AlertRule rule : {k_rule, k_other_rule}) {
    // An id that differs from the fresh record's 0 shows that the one in the body is not taken
    // over.
    rule.id = 8;
    AlertRule fresh;
    // The account is no member of a body, so it has to be on the record before the body is
    // applied.
    fresh.account = "alice";
    auto read = changed_rule(fresh, rule_json(rule));
    ASSERT_TRUE(read) << read.error();
    rule.id = 0;  // read past: the route's
    EXPECT_EQ(*read, rule) << rule_json(rule);
  }
  for (const AlertChannel& channel : {k_channel, k_other_channel}) {
    // The secret is answered masked: a body that gives it so keeps the one there is.
    AlertChannel fresh;
    fresh.account = "alice";
    fresh.secret = channel.secret;
    auto read = changed_channel(fresh, channel_json(channel));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, channel) << channel_json(channel);
  }
}

TEST(AlertFieldsTest, EveryMemberIsStoredAndChanged) {
  test::TempDir dir;
  const std::string path = dir.file("bidwatch.db");
  // Opens the file anew, so that what is compared afterwards was read from disk and not kept by an
  // earlier store. In an assignment the new store opens before the old one is closed.
  auto reopened = [&] {
    auto store = AlertStore::open(path);
    EXPECT_TRUE(store) << store.error();
    return store ? std::move(store).value() : nullptr;
  };
  auto store = reopened();
  ASSERT_TRUE(store);
  auto rule = store->add_rule(k_rule);
  ASSERT_TRUE(rule) << rule.error();
  auto channel = store->add_channel(k_channel);
  ASSERT_TRUE(channel) << channel.error();

  store = reopened();
  ASSERT_TRUE(store);
  // Stops the test here if there is no rule, since front() on an empty list is undefined.
  ASSERT_EQ(store->rules("alice")->size(), 1u);
  EXPECT_EQ(store->rules("alice")->front(), *rule);
  EXPECT_EQ(store->channel("alice", channel->id), *channel);

  AlertRule other_rule = k_other_rule;
  // With the id of the stored row, the change replaces that row's members instead of naming a row
  // that is not there.
  other_rule.id = rule->id;
  AlertChannel other_channel = k_other_channel;
  other_channel.id = channel->id;
  auto changed = store->change_rule(other_rule);
  // The outer value says that the statement worked, the inner one whether a row was found to
  // change.
  ASSERT_TRUE(changed && *changed);
  changed = store->change_channel(other_channel);
  ASSERT_TRUE(changed && *changed);
  other_rule.account = "bob";
  changed = store->change_rule(other_rule);
  ASSERT_TRUE(changed);
  EXPECT_FALSE(*changed) << "the owner is part of what finds the row";
  other_rule.account = "alice";

  store = reopened();
  ASSERT_TRUE(store);
  // Also shows that the try under bob's name left alice's row as it was.
  EXPECT_EQ(store->rules("alice")->front(), other_rule);
  EXPECT_EQ(store->channel("alice", channel->id), other_channel);
  EXPECT_TRUE(store->rules("bob")->empty());
}

}  // namespace
}  // namespace bidwatch
