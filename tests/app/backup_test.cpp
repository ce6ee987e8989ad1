/*
 * Drives the real binary's backup and restore commands from outside and judges them by exit
 * status, both output streams and the files on disk. One test backs up a running server while
 * names are being written, sees restore refused as long as that server runs, then stops it,
 * restores and starts it again. The other needs no server: it spoils copies of one good backup,
 * each in its own way, and checks that a refused restore leaves the accounts file as it was. The
 * helpers look into a database through read-only connections of their own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "history/schema.hpp"
#include "history/sqlite.hpp"
#include "records/json_reader.hpp"
#include "support/process.hpp"
#include "support/running_server.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

const std::string k_search = "http://m/q";
// Built from k_search, so it must stay below it: constants of one file are initialised in the
// order they are defined.
const std::string k_accounts =
    R"({"alice":{"queries":{")" + k_search + R"(":{"avg_price":0.0,"auctions":{}}}}})";

struct CommandRun {
  // Optional, so that a run that gave no exit status compares unequal to whatever number a test
  // expects, 0 included.
  std::optional<int> status;
  std::string out;
  std::string err;
};

// `bidwatch <command> <folder>` run in `directory`, as an operator runs it there.
CommandRun run_in(const std::string& directory, const std::string& command,
                  const std::string& folder) {
  test::Process process(BIDWATCH_BINARY, directory, test::clean_environment(), {command, folder});
  CommandRun result;
  result.status = process.wait_for_exit(30s);
  result.out = process.stdout_text();
  result.err = process.stderr_text();
  return result;
}

// Returns the HTTP status, 204 when the name was accepted. The name is pasted into the JSON as it
// is, so it must hold no quote or backslash.
int set_name(const test::RunningServer& server, const std::string& name) {
  return test::http_request(server.port(), "PUT", "/api/accounts/alice/search-name",
                            R"({"search":")" + k_search + R"(","name":")" + name + R"("})")
      .status;
}

// The name of alice's search as the database at `path` holds it; none when it holds none
// or cannot be read.
std::optional<std::string> stored_name(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_only);
  if (!db) return std::nullopt;
  // Declared after db and therefore destroyed before it, so the statement is gone by the time its
  // connection goes.
  auto select = db->prepare("SELECT name FROM search_name WHERE account = 'alice'");
  if (!select || select->step() != Statement::Step::row) return std::nullopt;
  return select->text(0);
}

// Waits, bounded, until the service's writer has written `name`.
bool name_written(const std::string& path, const std::string& name) {
  // 500 tries with 20 ms after each give up after about 10 seconds plus the time of the lookups. A
  // database that is missing or still without the name counts as not yet written, because an empty
  // optional equals no string.
  for (int tries = 0; tries < 500; ++tries) {
    if (stored_name(path) == name) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// Gives the error text when the check cannot run, so one comparison with "ok", SQLite's answer for
// a sound database, covers each way to fail and prints the cause. The first row is enough: when
// there are problems, it already names one.
std::string integrity_of(const std::string& path) {
  auto db = Database::open(path, Database::Access::read_only);
  if (!db) return db.error();
  auto check = db->prepare("PRAGMA integrity_check");
  if (!check) return check.error();
  if (check->step() != Statement::Step::row) return db->error_message();
  return check->text(0);
}

unsigned mode_of(const std::string& path) {
  struct stat status {};
  // A file that cannot be examined gives 0, which differs from the expected 0600 and so fails the
  // test.
  if (::stat(path.c_str(), &status) != 0) return 0;
  // Keeps the permission bits and drops the file type: a regular file's 0100600 becomes 0600.
  return status.st_mode & 0777;
}

// A backup taken while the service writes is whole; restoring it is refused while the
// service runs and, once it is stopped, brings back what the backup held.
TEST(BackupTest, BackupWhileRunningRestoresOnceStopped) {
  test::RunningServer server;
  test::write_file(server.dir().file("accounts.json"), k_accounts);
  ASSERT_TRUE(server.start()) << server.process().stdout_text();
  const std::string live = server.dir().file("bidwatch.db");
  ASSERT_EQ(set_name(server, "kept"), 204);
  // Waiting here means the copy has to hold "kept", whatever moment of the backup it is taken at.
  ASSERT_TRUE(name_written(live, "kept"));

  const std::string folder = server.dir().file("backup");
  {
    test::Process backup(BIDWATCH_BINARY, server.dir().path(), test::clean_environment(),
                         {"backup", folder});
    // Up to 20 writes, fewer when the backup ends sooner. They repeat the same name, so the name
    // expected in the copy does not depend on how writes and copying interleave.
    for (int i = 0; i < 20 && backup.running(); ++i) {
      ASSERT_EQ(set_name(server, "kept"), 204);  // the writer rewrites the row meanwhile
    }
    ASSERT_EQ(backup.wait_for_exit(30s), 0) << backup.stderr_text();
    EXPECT_EQ(backup.stdout_text(),
              "backup: bidwatch.db and accounts.json copied into " + folder + "\n");
    EXPECT_EQ(backup.stderr_text(), "");
  }
  const std::string copy = folder + "/bidwatch.db";
  EXPECT_EQ(integrity_of(copy), "ok");
  EXPECT_EQ(stored_name(copy), "kept");
  EXPECT_EQ(mode_of(copy), 0600u);
  EXPECT_EQ(mode_of(folder + "/accounts.json"), 0600u);
  auto accounts = read_account_map(test::read_file(folder + "/accounts.json"));
  ASSERT_TRUE(accounts) << accounts.error().describe();
  EXPECT_TRUE(accounts->contains("alice"));

  // Live database and backup differ from here on. "later" must survive the refused restore, and
  // "kept" must return with the accepted one.
  ASSERT_EQ(set_name(server, "later"), 204);
  ASSERT_TRUE(name_written(live, "later"));
  const CommandRun refused = run_in(server.dir().path(), "restore", folder);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "restore: bidwatch.db is in use: stop the service first; nothing was restored\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(stored_name(live), "later");

  server.process().send_signal(SIGTERM);
  // Sending the signal does not wait for the process, and a restore started too early would still
  // find the database in use.
  ASSERT_EQ(server.process().wait_for_exit(10s), 0);
  // Emptied so that the account found after the restart can have come from the backup alone.
  test::write_file(server.dir().file("accounts.json"), "{}");
  const CommandRun restored = run_in(server.dir().path(), "restore", folder);
  EXPECT_EQ(restored.status, 0) << restored.err;
  EXPECT_EQ(restored.out, "restore: bidwatch.db and accounts.json put back from " + folder + "\n");
  EXPECT_EQ(restored.err, "");

  ASSERT_TRUE(server.start()) << server.process().stdout_text();
  // An account without searches loads as "{}", so another body shows that alice's search is back.
  EXPECT_NE(server.get("/load/alice").body, "{}");
  const test::HttpReply searches = server.get("/api/accounts/alice/searches");
  EXPECT_EQ(searches.status, 200);
  EXPECT_NE(searches.body.find(R"("name":"kept")"), std::string::npos) << searches.body;
}

// A folder that is not a whole backup of a database this build can use changes nothing.
TEST(BackupTest, RestoreRefusesAnIncompleteOrNewerBackup) {
  test::TempDir service;
  test::write_file(service.file("accounts.json"), k_accounts);
  {
    // The block closes this connection before the binary opens the file. The migrations give it
    // the schema this build expects.
    auto db = Database::open(service.file("bidwatch.db"), Database::Access::read_write);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(migrate(*db, history_migrations()));
  }
  const std::string folder = service.file("backup");
  const CommandRun made = run_in(service.path(), "backup", folder);
  ASSERT_EQ(made.status, 0) << made.err;

  struct Case {
    std::string name;
    std::string folder;  // made from the backup by `prepare`
    // A plain function pointer, so the lambdas below can capture nothing and get their folder as
    // the argument.
    void (*prepare)(const std::string& folder);
    std::string error;  // after "restore: <folder>/"
  };
  // Copies are made while the table is built, before a case is spoiled, so each starts whole and
  // `folder` stays intact for the last restore.
  const auto copy_of_backup = [&](const std::string& to) {
    std::filesystem::copy(folder, to);
    return to;
  };
  const std::vector<Case> cases = {
      {"no database", copy_of_backup(service.file("no-db")),
       [](const std::string& f) { std::filesystem::remove(f + "/bidwatch.db"); },
       "bidwatch.db: no such file"},
      {"no accounts", copy_of_backup(service.file("no-accounts")),
       [](const std::string& f) { std::filesystem::remove(f + "/accounts.json"); },
       "accounts.json: no such file"},
      {"accounts unreadable", copy_of_backup(service.file("bad-accounts")),
       [](const std::string& f) { test::write_file(f + "/accounts.json", "{\"alice\":"); },
       "accounts.json: "},
      {"newer schema", copy_of_backup(service.file("newer")),
       [](const std::string& f) {
         auto db = Database::open(f + "/bidwatch.db", Database::Access::read_write);
         // A failed ASSERT leaves this lambda, not the test, which goes on and is reported as
         // failed.
         ASSERT_TRUE(db) << db.error();
         ASSERT_TRUE(db->run_script("PRAGMA user_version = 100000"));
       },
       "is newer than this build's"},
  };
  // Now unlike the backup's accounts, so a refused restore that still copied them would show.
  test::write_file(service.file("accounts.json"), "{}");
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.name);
    refused.prepare(refused.folder);
    const CommandRun run = run_in(service.path(), "restore", refused.folder);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(run.err.rfind("restore: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(refused.error), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("; nothing was restored\n"), std::string::npos) << run.err;
    EXPECT_EQ(test::read_file(service.file("accounts.json")), "{}");
  }
  // The unspoiled backup is accepted in the same directory, so the refusals above came from what
  // was done to the copies.
  const CommandRun whole = run_in(service.path(), "restore", folder);
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(test::read_file(service.file("accounts.json")), k_accounts);
}

}  // namespace
}  // namespace bidwatch
