/*
 * Checks how a history database is brought from its stored version to the current one, by running
 * migrations on real files in a temporary directory. The version is the count of steps already
 * applied, so a run starts behind the stored version and a finished step raises it by one. The
 * tests cover a file with foreign content, a longer list of steps, a step that fails half way and
 * a version that is too new. Tables and version are read back through the small helpers, and each
 * test has its own file.
 */
#include "history/schema.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "history/side_store.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

// Opens the bare file without migrating it, so the tables come only from what the test runs
// afterwards.
Database open_file(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_write);
  EXPECT_TRUE(db) << db.error();
  return std::move(db).value();
}

bool has_table(Database& db, const std::string& name) {
  auto statement = db.prepare("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  EXPECT_TRUE(statement) << statement.error();
  return statement->bind_all(name).step() == Statement::Step::row;
}

// Gives -1 when the version can't be read, which matches none of the expected versions.
int version_of(Database& db) {
  auto version = schema_version(db);
  EXPECT_TRUE(version) << version.error();
  return version ? *version : -1;
}

TEST(SchemaTest, VersionZeroDatabaseIsBroughtForwardAndKeepsWhatItHeld) {
  test::TempDir dir;
  const std::string path = dir.file("bidwatch.db");
  {
    // The inner scope closes this connection before the store opens the file.
    Database db = open_file(path);
    // run_script gives back an error or nothing, so a false result is success.
    ASSERT_FALSE(db.run_script("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x');"));
  }
  auto store = SideStore::open(path);
  ASSERT_TRUE(store) << store.error();
  // Closes the store, so that what follows reads the file and not the state of a live store.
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

TEST(SchemaTest, StepsRunFromTheStoredVersionOn) {
  test::TempDir dir;
  Database db = open_file(dir.file("bidwatch.db"));
  // A copy, so that a test can append steps of its own to the known ones.
  const std::vector<std::string_view> first(history_migrations().begin(),
                                            history_migrations().end());
  const auto known = static_cast<int>(first.size());
  ASSERT_EQ(migrate(db, first), std::nullopt);
  ASSERT_EQ(version_of(db), known);

  std::vector<std::string_view> next = first;
  next.push_back("CREATE TABLE extra (x INTEGER);");
  ASSERT_EQ(migrate(db, next), std::nullopt) << "the known versions are not created again";
  EXPECT_EQ(version_of(db), known + 1);
  EXPECT_TRUE(has_table(db, "extra"));
  EXPECT_EQ(migrate(db, next), std::nullopt) << "nothing left to do";
}

TEST(SchemaTest, FailedStepLeavesTheVersionBeforeIt) {
  test::TempDir dir;
  Database db = open_file(dir.file("bidwatch.db"));
  std::vector<std::string_view> steps(history_migrations().begin(), history_migrations().end());
  const auto known = static_cast<int>(steps.size());
  // The first statement is valid and the second breaks off. Had the step not run in one
  // transaction, `extra` would be left behind.
  steps.push_back("CREATE TABLE extra (x INTEGER); CREATE TABLE broken (");
  auto error = migrate(db, steps);
  ASSERT_TRUE(error);
  // The error names the version the step would have led to, one above the version that stays.
  EXPECT_NE(error->find("schema version " + std::to_string(known + 1)), std::string::npos)
      << *error;
  EXPECT_EQ(version_of(db), known);
  EXPECT_FALSE(has_table(db, "extra")) << "the step is rolled back whole";
  EXPECT_TRUE(has_table(db, "auction"));
}

TEST(SchemaTest, NewerVersionIsNotTouched) {
  test::TempDir dir;
  Database db = open_file(dir.file("bidwatch.db"));
  // Version 7 counts as too new only while fewer than seven migrations are known; with a seventh,
  // this number has to rise.
  ASSERT_FALSE(db.run_script("PRAGMA user_version = 7"));
  auto error = migrate(db, history_migrations());
  ASSERT_TRUE(error);
  EXPECT_NE(error->find("schema version 7"), std::string::npos) << *error;
  EXPECT_EQ(version_of(db), 7);
  EXPECT_FALSE(has_table(db, "auction"));
}

}  // namespace
}  // namespace bidwatch
