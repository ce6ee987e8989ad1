/*
 * Checks that accounts written as JSON read back the same, how reading failures are classified and
 * worded, and that a failed write leaves the previous content in place. The text goes to a `.tmp`
 * beside the target, which is renamed over it as the last step, so the target is either the old or
 * the new version. A file system that fails at one chosen step takes the write through each of
 * those stages.
 */
#include "main/accounts_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Takes the accounts through a store because the writing function wants the store's own map type.
// The map is returned by value, as the store ends with this call.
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
  // The result holds the failure, so an empty one means the write succeeded.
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
  // Trying to read must not create what was missing.
  EXPECT_FALSE(test::file_exists(dir.file("accounts.json")));

  // The outer object is left open: the text is 21 characters long, which is the column the report
  // gives.
  write_file(dir.file("accounts.json"), "{\"a\": {\"queries\": {}}");
  auto truncated = read_accounts_file(dir.file("accounts.json"));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, ReadFailure::Kind::decode);
  EXPECT_EQ(truncated.error().report, "EOF while parsing an object at line 1 column 21");

  auto directory = read_accounts_file(dir.path());
  // On Linux a directory can be opened for reading and fails at the first read with error 21,
  // EISDIR, so it counts as a decode failure and not an open one.
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ReadFailure::Kind::decode) << "read(2) fails on a directory";
  EXPECT_NE(directory.error().report.find("os error 21"), std::string::npos);
}

// The real file system with one step failing with a chosen error.
class FailingFileSystem : public PosixFileSystem {
 public:
  enum class Step { open, write, fsync, close, rename };

  // `error_number` is an errno value, which the chosen step returns in place of its own result;
  // the other steps do their real work.
  FailingFileSystem(Step step, int error_number) : step_(step), error_number_(error_number) {}

  Result<UniqueFd, int> open_for_write(const std::string& path) override {
    if (step_ == Step::open) return error_number_;
    return PosixFileSystem::open_for_write(path);
  }
  int write(int fd, std::string_view data) override {
    if (step_ != Step::write) return PosixFileSystem::write(fd, data);
    // The disk fills up half way: a part of the text is in the temporary.
    static_cast<void>(PosixFileSystem::write(fd, data.substr(0, data.size() / 2)));
    return error_number_;
  }
  int fsync(int fd) override {
    if (step_ == Step::fsync) return error_number_;
    return PosixFileSystem::fsync(fd);
  }
  // `file` is taken by value, so it ends with this call also when the chosen error is returned
  // early.
  int close(UniqueFd file) override {
    if (step_ == Step::close) return error_number_;
    return PosixFileSystem::close(std::move(file));
  }
  int rename(const std::string& from, const std::string& to) override {
    if (step_ == Step::rename) return error_number_;
    return PosixFileSystem::rename(from, to);
  }

 private:
  Step step_;
  int error_number_;
};

// The steps stand in the order a write takes them. Up to the close the report names the temporary;
// a failed rename names the target. Whatever the step, one line is printed, the old text stays and
// no temporary is left.
TEST(AccountsFileTest, FailedWriteKeepsTheOldFile) {
  using Step = FailingFileSystem::Step;
  struct Case {
    Step step;
    int error_number;
    std::string reported;  // after "Writing accounts file failed. <directory>/"
  };
  const Case cases[] = {
      {Step::open, EACCES, "accounts.json.tmp: Permission denied"},
      {Step::write, ENOSPC, "accounts.json.tmp: No space left on device"},
      {Step::fsync, EIO, "accounts.json.tmp: Input/output error"},
      {Step::close, EIO, "accounts.json.tmp: Input/output error"},
      {Step::rename, EROFS, "accounts.json: Read-only file system"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("accounts.json");
    write_file(path, "{\"old\": {}}");
    AccountStore store;
    store.replace_all({{"alice", Account{}}});
    FailingFileSystem files(c.step, c.error_number);

    testing::internal::CaptureStdout();
    // Reports on standard output instead of returning the failure, which is why the output is
    // captured around it.
    write_store_file(store, path, files);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Writing accounts file failed. " + dir.path() + "/" + c.reported + "\n")
        << c.reported;
    EXPECT_EQ(read_file(path), "{\"old\": {}}") << c.reported;
    EXPECT_FALSE(test::file_exists(path + ".tmp")) << c.reported;
  }
}

// Uses the real file system, where a plain file cannot be renamed over a directory. The file
// inside shows afterwards that the directory was left alone.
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
