#include "main/accounts_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

StoreMap store_map_of(AccountMap accounts) {
  AccountStore store;
  store.replace_all(std::move(accounts));
  return *store.snapshot();
}

TEST(AccountsFileTest, ReadsWhatItWrote) {
  TempDir dir;
  Account alice;
  alice.queries["http://m/list"].auctions["http://m/a"].price = 12.5f;
  const std::string path = dir.file("accounts.json");
  ASSERT_FALSE(write_accounts_file(store_map_of({{"alice", alice}}), path));
  auto back = read_accounts_file(path);
  ASSERT_TRUE(back) << back.error().report;
  EXPECT_EQ(back->at("alice"), alice);
  EXPECT_FALSE(test::file_exists(path + ".tmp"));
}

TEST(AccountsFileTest, ReportsOpenAndDecodeFailures) {
  TempDir dir;
  auto missing = read_accounts_file(dir.file("accounts.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadFailure::Kind::open);
  EXPECT_EQ(missing.error().report, "error 2 (not found): No such file or directory");
  EXPECT_FALSE(test::file_exists(dir.file("accounts.json")));

  write_file(dir.file("accounts.json"), "{\"a\": {\"queries\": {}}");
  auto truncated = read_accounts_file(dir.file("accounts.json"));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, ReadFailure::Kind::decode);
  EXPECT_EQ(truncated.error().report, "EOF while parsing an object at line 1 column 21");

  auto directory = read_accounts_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ReadFailure::Kind::decode) << "read(2) fails on a directory";
  EXPECT_NE(directory.error().report.find("os error 21"), std::string::npos);
}

TEST(AccountsFileTest, FailedWriteKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  TempDir dir;
  const std::string path = dir.file("accounts.json");
  write_file(path, "{}");
  ::chmod(dir.path().c_str(), 0555);
  auto failure = write_accounts_file(store_map_of({{"alice", Account{}}}), path);
  ::chmod(dir.path().c_str(), 0755);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->find("accounts.json.tmp: Permission denied"), std::string::npos) << *failure;
  EXPECT_EQ(read_file(path), "{}");
}

TEST(AccountsFileTest, FailedRenameRemovesTheTemporary) {
  TempDir dir;
  // A directory in the way of the rename: the write fails even for root.
  const std::string path = dir.file("accounts.json");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  write_file(path + "/keep", "x");
  auto failure = write_accounts_file(store_map_of({{"alice", Account{}}}), path);
  ASSERT_TRUE(failure);
  EXPECT_FALSE(test::file_exists(path + ".tmp"));
  EXPECT_EQ(read_file(path + "/keep"), "x");
}

}  // namespace
}  // namespace bidwatch
