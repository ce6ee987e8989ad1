/*
 * Checks how a SQLite database is brought to the current history schema: from version zero, from
 * an earlier version with rows in it, after a failed step, and when its version is too new. The
 * version is the number of steps already applied, kept in `user_version`, and migrate runs the
 * steps after it in order. One test goes through SideStore::open; the others call migrate with
 * lists cut short or extended to reach the state they need.
 */
#include "history/schema.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "history/side_store.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

Database open_file(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_write);
  EXPECT_TRUE(db) << db.error();
  return std::move(db).value();
}

// True when the query yields a row; any other outcome of the step, an error included, reads as no
// such table.
bool has_table(Database& db, const std::string& name) {
  auto statement = db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  EXPECT_TRUE(statement) << statement.error();
  return statement->bind_all(name).step() == Statement::Step::row;
}

// -1 on failure is no possible version, so the comparison in the test fails as well.
int version_of(Database& db) {
  auto version = schema_version(db);
  EXPECT_TRUE(version) << version.error();
  return version ? *version : -1;
}

// A database made by plain SQL has version 0, so each step runs on it. The unrelated table and its
// row must come through unchanged.
TEST(SchemaTest, VersionZeroDatabaseIsBroughtForwardAndKeepsWhatItHeld) {
  test::TempDir dir;
  const std::string path = dir.file("bidwatch.db");
  {
    Database db = open_file(path);
    Status created =
        db.run_script("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');");
    ASSERT_TRUE(created) << created.message();
  }
  auto store = SideStore::open(path);
  ASSERT_TRUE(store) << store.error();
  // The store is let go before the checks, which then read the database over a connection of their
  // own.
  store.value().reset();

  Database db = open_file(path);
  EXPECT_EQ(version_of(db), static_cast<int>(history_migrations().size()));
  EXPECT_TRUE(has_table(db, "auction"));
  EXPECT_TRUE(has_table(db, "dismissed"));
  EXPECT_TRUE(has_table(db, "alert_rules"));
  EXPECT_TRUE(has_table(db, "alert_outbox"));
  auto notes = db.prepare("SELECT text FROM notes");
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->step(), Statement::Step::row);
  EXPECT_EQ(notes->text(0), "x");
}

// The step that indexes auctions by their end runs on files written before it, with their
// auctions in them.
TEST(SchemaTest, AuctionsOfAnEarlierVersionGetTheEndIndex) {
  test::TempDir dir;
  Database db = open_file(dir.file("bidwatch.db"));
  // Stops at version 2, before the step that adds the index, so the rows below are there when it
  // runs.
  const std::vector<std::string_view> first_two(history_migrations().begin(),
                                                history_migrations().begin() + 2);
  ASSERT_TRUE(migrate(db, first_two));
  // One auction with an end and one with NULL, so the index is built over both kinds.
  Status inserted = db.run_script(
      "INSERT INTO auction (account, search, url, description, first_seen, last_seen, "
      "end_time, price) VALUES ('u', 'L', 'a', 'Tisch', 1, 1, 100, 5.0), "
      "('u', 'L', 'b', 'Stuhl', 1, 1, NULL, 6.0)");
  ASSERT_TRUE(inserted) << inserted.message();

  Status migrated = migrate(db, history_migrations());
  ASSERT_TRUE(migrated) << migrated.message();
  auto plan = db.prepare("EXPLAIN QUERY PLAN SELECT id FROM auction WHERE end_time < ?1");
  ASSERT_TRUE(plan) << plan.error();
  // Column 3 of EXPLAIN QUERY PLAN is SQLite's description of the step, which names the index in
  // use. This checks that the index serves the query, not merely that it exists.
  ASSERT_EQ(plan->bind_all(200).step(), Statement::Step::row);
  EXPECT_NE(plan->text(3).find("auction_end"), std::string::npos) << plan->text(3);
  auto count = db.prepare("SELECT count(*) FROM auction");
  ASSERT_TRUE(count);
  ASSERT_EQ(count->step(), Statement::Step::row);
  EXPECT_EQ(count->integer(0), 2);
}

// With n known steps, the second call runs step n + 1 alone and the third runs none. Running a
// known step again would fail on creating what already exists.
TEST(SchemaTest, StepsRunFromTheStoredVersionOn) {
  test::TempDir dir;
  Database db = open_file(dir.file("bidwatch.db"));
  const std::vector<std::string_view> first(history_migrations().begin(),
                                            history_migrations().end());
  const auto known = static_cast<int>(first.size());
  Status migrated = migrate(db, first);
  ASSERT_TRUE(migrated) << migrated.message();
  ASSERT_EQ(version_of(db), known);

  std::vector<std::string_view> next = first;
  next.emplace_back("CREATE TABLE extra (x INTEGER);");
  migrated = migrate(db, next);
  ASSERT_TRUE(migrated) << "the known versions are not created again: " << migrated.message();
  EXPECT_EQ(version_of(db), known + 1);
  EXPECT_TRUE(has_table(db, "extra"));
  migrated = migrate(db, next);
  EXPECT_TRUE(migrated) << "nothing left to do: " << migrated.message();
}

TEST(SchemaTest, FailedStepLeavesTheVersionBeforeIt) {
  test::TempDir dir;
  Database db = open_file(dir.file("bidwatch.db"));
  std::vector<std::string_view> steps(history_migrations().begin(), history_migrations().end());
  const auto known = static_cast<int>(steps.size());
  // The first statement is valid and the second breaks off, so the step fails after it has already
  // created a table. `extra` must go with it.
  steps.emplace_back("CREATE TABLE extra (x INTEGER); CREATE TABLE broken (");
  Status migrated = migrate(db, steps);
  ASSERT_FALSE(migrated);
  EXPECT_TRUE(migrated.message().starts_with("migrating to schema version " +
                                             std::to_string(known + 1) + ": "))
      << migrated.message();
  // The steps before the failed one stay applied: the version is theirs and their tables remain.
  EXPECT_EQ(version_of(db), known);
  EXPECT_FALSE(has_table(db, "extra")) << "the step is rolled back whole";
  EXPECT_TRUE(has_table(db, "auction"));
}

// The version is checked before any step runs: the database has no tables yet, and still none is
// created. With n known steps the stored version is n + 1 and the message gives 0 to n as the
// range.
TEST(SchemaTest, NewerVersionIsNotTouched) {
  test::TempDir dir;
  Database db = open_file(dir.file("bidwatch.db"));
  const int newer = static_cast<int>(history_migrations().size()) + 1;
  ASSERT_TRUE(db.run_script("PRAGMA user_version = " + std::to_string(newer)));
  Status migrated = migrate(db, history_migrations());
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.message(), "schema version " + std::to_string(newer) +
                                    " is not one this bidwatch knows (0 to " +
                                    std::to_string(newer - 1) + ")");
  EXPECT_EQ(version_of(db), newer);
  EXPECT_FALSE(has_table(db, "auction"));
}

}  // namespace
}  // namespace bidwatch
