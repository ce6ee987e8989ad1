/*
 * Writes the accounts of a store to a JSON file, reads them back, and checks what is left on disk
 * and on standard output when a step fails. The normal path writes a temporary beside the target
 * and renames it over the target. Where the temporary cannot be created or renamed for certain
 * reasons, the existing file is rewritten in place instead. A file system class with chosen
 * failures drives those paths, while the other tests use real files, links, pipes and modes in a
 * temporary directory.
 */
#include "store/accounts_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <map>
#include <string_view>
#include <thread>
#include <utility>

#include "base/unique_fd.hpp"
#include "support/captured_output.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// The writer takes a store's map rather than plain accounts, so they pass through a store. The map
// is returned as a copy and outlives that store.
StoreMap store_map_of(AccountMap accounts) {
  AccountStore store;
  store.replace_all(std::move(accounts));
  return *store.snapshot();
}

TEST(AccountsFileTest, ReadsWhatItWrote) {
  TempDir dir;
  Account alice;
  // 12.5 has an exact binary form, so the comparison after the round trip can ask for equality.
  alice.queries["http://m/list"].auctions["http://m/a"].price = 12.5f;
  const std::string path = dir.file("accounts.json");
  ASSERT_TRUE(write_accounts_file(store_map_of({{"alice", alice}}), path));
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

  // The last closing brace is missing. The text has 21 characters, which is the column the error
  // names.
  write_file(dir.file("accounts.json"), "{\"a\": {\"queries\": {}}");
  auto truncated = read_accounts_file(dir.file("accounts.json"));
  ASSERT_FALSE(truncated);
  EXPECT_EQ(truncated.error().kind, ReadFailure::Kind::decode);
  EXPECT_EQ(truncated.error().report, "EOF while parsing an object at line 1 column 21");

  // A directory can be opened for reading, so the failure comes with the first read and is not of
  // kind `open`; 21 is EISDIR on Linux.
  auto directory = read_accounts_file(dir.path());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().kind, ReadFailure::Kind::decode) << "read(2) fails on a directory";
  EXPECT_NE(directory.error().report.find("os error 21"), std::string::npos);
}

// One account with `auctions` auctions under one search, each with a description.
AccountMap accounts_with(int auctions) {
  Account account;
  Query& query = account.queries["http://m/list"];
  for (int i = 0; i < auctions; ++i) {
    Auction& auction = query.auctions["http://m/item/" + std::to_string(i)];
    auction.desc = "Schreibtisch Eiche massiv Nr. " + std::to_string(i);
    // Halves up to 19999.5 fit a float exactly, so the prices compare equal after being written as
    // text and read again.
    auction.price = static_cast<float>(i) + 0.5f;
  }
  return {{"alice", account}};
}

TEST(AccountsFileTest, ReadsALargeFileWhole) {
  TempDir dir;
  const AccountMap accounts = accounts_with(20'000);
  const std::string path = dir.file("accounts.json");
  ASSERT_TRUE(write_accounts_file(store_map_of(accounts), path));
  // Keeps the test honest about its size: it stops here if the file is not above 1 MiB (1,048,576
  // bytes).
  ASSERT_GT(read_file(path).size(), std::size_t{1} << 20);
  auto back = read_accounts_file(path);
  ASSERT_TRUE(back) << back.error().report;
  EXPECT_EQ(*back, accounts);
}

// A pipe has no size when opened, like a file that grows after it: all that comes until the
// end is read.
TEST(AccountsFileTest, ReadsWhatArrivesAfterOpeningToTheEnd) {
  TempDir dir;
  const AccountMap accounts = accounts_with(5'000);
  const std::string text = encode_accounts_file(store_map_of(accounts));
  const std::string path = dir.file("accounts.json");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  // Opening a pipe blocks until its other end is opened too, so writer and reader need a thread
  // each.
  std::thread writer([&] {
    // Closing this descriptor when the thread ends is what gives the reader its end of file.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    // Linux writes up to 4096 bytes to a pipe in one piece, so the loop can advance by whole
    // pieces; substr() shortens the last one.
    constexpr std::size_t k_piece = 4096;
    for (std::size_t at = 0; fd && at < text.size(); at += k_piece) {
      std::string_view piece = std::string_view(text).substr(at, k_piece);
      if (::write(fd.get(), piece.data(), piece.size()) < 0) break;
    }
  });
  auto back = read_accounts_file(path);
  // Joined before the assertion: a failed ASSERT returns at once, and destroying a thread that is
  // still joinable ends the program.
  writer.join();
  ASSERT_TRUE(back) << back.error().report;
  EXPECT_EQ(*back, accounts);
}

// The permission bits of the file at `path`.
mode_t mode_of(const std::string& path) {
  struct stat status {};
  // A file that cannot be examined gives 0, which matches none of the modes expected below.
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// The real file system with chosen steps failing with chosen errors.
class FailingFileSystem : public PosixFileSystem {
 public:
  // `open` fails every open for writing, `create` only the temporary's and `reopen` only
  // the existing file's; `write` fails the temporary's writes, `write_in_place` those to
  // the file opened as it is.
  enum class Step { open, create, reopen, chown, write, write_in_place, fsync, close, rename };

  FailingFileSystem(Step step, int error_number) : failures_{{step, error_number}} {}
  // Several steps can fail in one run, such as the rename and then the write in place that follows
  // it.
  explicit FailingFileSystem(std::map<Step, int> failures) : failures_(std::move(failures)) {}

  Result<UniqueFd, int> open_for_write(const std::string& path) override {
    if (int error_number = failure({Step::open, Step::create})) return error_number;
    return PosixFileSystem::open_for_write(path);
  }
  Result<UniqueFd, int> open_existing_for_write(const std::string& path) override {
    if (int error_number = failure({Step::open, Step::reopen})) return error_number;
    auto opened = PosixFileSystem::open_existing_for_write(path);
    // Remembered so that write(), which sees only a descriptor, can tell this file from the
    // temporary.
    if (opened) in_place_fd_ = opened->get();
    return opened;
  }
  int fchown(int fd, uid_t user, gid_t group) override {
    if (int error_number = failure({Step::chown})) return error_number;
    return PosixFileSystem::fchown(fd, user, group);
  }
  int write(int fd, std::string_view data) override {
    // Only the descriptor from open_existing_for_write() counts as in place; writes to another one
    // are looked up as Step::write.
    int error_number = failure({fd == in_place_fd_ ? Step::write_in_place : Step::write});
    if (error_number == 0) return PosixFileSystem::write(fd, data);
    // The disk fills up half way: a part of the text is in the file.
    static_cast<void>(PosixFileSystem::write(fd, data.substr(0, data.size() / 2)));
    return error_number;
  }
  int fsync(int fd) override {
    if (int error_number = failure({Step::fsync})) return error_number;
    return PosixFileSystem::fsync(fd);
  }
  int close(UniqueFd file) override {
    // The descriptor is taken by value, so it is given up on the failing path as well.
    if (int error_number = failure({Step::close})) return error_number;
    return PosixFileSystem::close(std::move(file));
  }
  int rename(const std::string& from, const std::string& to) override {
    if (int error_number = failure({Step::rename})) return error_number;
    return PosixFileSystem::rename(from, to);
  }

 private:
  // The error of the first of `steps` that fails, or 0.
  [[nodiscard]] int failure(std::initializer_list<Step> steps) const {
    for (Step step : steps) {
      if (auto found = failures_.find(step); found != failures_.end()) return found->second;
    }
    return 0;
  }

  std::map<Step, int> failures_;
  // No descriptor is -1, so until a file is opened in place each write counts as one to the
  // temporary.
  int in_place_fd_ = -1;
};

TEST(AccountsFileTest, FailedWriteKeepsTheOldFile) {
  using Step = FailingFileSystem::Step;
  struct Case {
    Step step;
    int error_number;
    std::string reported;  // after "Writing accounts file failed. <directory>/"
  };
  // The message names the file that the failing step was working on: the temporary up to its
  // close, the target for the rename. Step::open also blocks opening the existing file, so there
  // is no way to write in place and the first error is reported; with Step::create the same EACCES
  // leads to a rewrite in place. EROFS from the rename is a plain failure too, unlike EBUSY, EXDEV
  // or EPERM.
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

    test::capture_stdout();
    write_store_file(store, path, files);
    EXPECT_EQ(test::captured_stdout(),
              "Writing accounts file failed. " + dir.path() + "/" + c.reported + "\n")
        << c.reported;
    // The failing write leaves half of the text in the temporary, so this also shows that nothing
    // partial reaches the real file.
    EXPECT_EQ(read_file(path), "{\"old\": {}}") << c.reported;
    EXPECT_FALSE(test::file_exists(path + ".tmp")) << c.reported;
  }
}

TEST(AccountsFileTest, FailedRenameRemovesTheTemporary) {
  TempDir dir;
  // A directory in the way of the rename: the write fails even for root.
  const std::string path = dir.file("accounts.json");
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  // Keeps the directory from being empty, and shows at the end that its content was not touched.
  write_file(path + "/keep", "x");
  Status written = write_accounts_file(store_map_of({{"alice", Account{}}}), path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.message(), path + ": Is a directory");
  EXPECT_FALSE(test::file_exists(path + ".tmp"));
  EXPECT_EQ(read_file(path + "/keep"), "x");
}

TEST(AccountsFileTest, WritesThroughSymbolicLinksToTheirTarget) {
  TempDir dir;
  const std::string path = dir.file("accounts.json");
  const std::string target = dir.file("data/live.json");
  ASSERT_EQ(::mkdir(dir.file("data").c_str(), 0755), 0);
  write_file(target, "{}");
  // accounts.json -> data/current (relative to the link) -> data/live.json (absolute)
  ASSERT_EQ(::symlink(target.c_str(), dir.file("data/current").c_str()), 0);
  ASSERT_EQ(::symlink("data/current", path.c_str()), 0);
  // In the way of a temporary beside the link rather than beside the target.
  ASSERT_EQ(::mkdir((path + ".tmp").c_str(), 0755), 0);
  const StoreMap accounts = store_map_of({{"alice", Account{}}});

  ASSERT_TRUE(write_accounts_file(accounts, path));
  EXPECT_EQ(read_file(target), encode_accounts_file(accounts));
  // A rename over either link would have put a regular file in its place. lstat() looks at the
  // link itself, where stat() would follow it.
  for (const std::string& link : {path, dir.file("data/current")}) {
    struct stat status {};
    ASSERT_EQ(::lstat(link.c_str(), &status), 0) << link;
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << link;
  }
  EXPECT_FALSE(test::file_exists(target + ".tmp"));
}

TEST(AccountsFileTest, KeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  const std::string path = dir.file("accounts.json");
  write_file(path, "{}");
  // The file put in place by the rename is a new one, so it has this mode only if the writer
  // carries it over.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(write_accounts_file(store_map_of({{"alice", Account{}}}), path));
  EXPECT_EQ(mode_of(path), 0600u);
  // Without this, a write that left the old file alone would pass as well.
  EXPECT_NE(read_file(path), "{}");
}

TEST(AccountsFileTest, KeepsOwnerAndGroup) {
  TempDir dir;
  const std::string path = dir.file("accounts.json");
  write_file(path, "{}");
  // Trying the change decides whether the test can run. The two ids differ, so user and group
  // swapped by mistake would show.
  if (::chown(path.c_str(), 4321, 4322) != 0) GTEST_SKIP() << "giving a file away needs root";
  ASSERT_TRUE(write_accounts_file(store_map_of({{"alice", Account{}}}), path));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, 4321u);
  EXPECT_EQ(status.st_gid, 4322u);
}

// Both errors mean that the owner cannot be given: EPERM without the privilege, EINVAL on Linux
// for an id unknown to the user namespace. The text must still be written and the mode still be
// kept.
TEST(AccountsFileTest, OwnerThatCannotBeKeptIsNoError) {
  for (int error_number : {EPERM, EINVAL}) {
    TempDir dir;
    const std::string path = dir.file("accounts.json");
    write_file(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    FailingFileSystem files(FailingFileSystem::Step::chown, error_number);
    const StoreMap accounts = store_map_of({{"alice", Account{}}});
    EXPECT_TRUE(write_accounts_file(accounts, path, files)) << error_number;
    EXPECT_EQ(read_file(path), encode_accounts_file(accounts)) << error_number;
    EXPECT_EQ(mode_of(path), 0640u) << error_number;
  }
}

// The line that says `path` is written in place, and why.
std::string in_place_line(const std::string& path, const std::string& why) {
  return "Writing " + path + " in place, as " + why +
         "; a crash while writing can leave it incomplete.\n";
}

// The inode number tells the two ways of writing apart: a rename puts another file at the path, a
// rewrite in place keeps the same one. It is 0 if the file cannot be examined.
ino_t inode_of(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return 0;
  return status.st_ino;
}

TEST(AccountsFileTest, RewritesInPlaceWhereTheFileCannotBeReplaced) {
  using Step = FailingFileSystem::Step;
  struct Case {
    Step step;
    int error_number;
    std::string why;  // after "in place, as <directory>/"
  };
  // EBUSY is what a rename over a mount point gives, for example a single file mounted into a
  // container. The last three rows fail only the creation of the temporary, so the existing file
  // can still be opened.
  const Case cases[] = {
      {Step::rename, EBUSY,
       "accounts.json.tmp cannot be renamed over it (Device or resource busy)"},
      {Step::rename, EXDEV,
       "accounts.json.tmp cannot be renamed over it (Invalid cross-device link)"},
      {Step::rename, EPERM,
       "accounts.json.tmp cannot be renamed over it (Operation not permitted)"},
      {Step::create, EACCES, "accounts.json.tmp cannot be created (Permission denied)"},
      {Step::create, EPERM, "accounts.json.tmp cannot be created (Operation not permitted)"},
      {Step::create, EROFS, "accounts.json.tmp cannot be created (Read-only file system)"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("accounts.json");
    // Longer than what replaces it: the rest must go.
    write_file(path, "{\"old\": {}}" + std::string(500, ' '));
    const ino_t inode = inode_of(path);
    AccountStore store;
    store.replace_all({{"alice", Account{}}});
    FailingFileSystem files(c.step, c.error_number);

    test::capture_stdout();
    write_store_file(store, path, files);
    // The second write has other accounts, so the file shows that it took place, yet the expected
    // output holds the line about writing in place just once.
    store.replace_all({{"alice", Account{}}, {"bob", Account{}}});
    write_store_file(store, path, files);
    EXPECT_EQ(test::captured_stdout(), in_place_line(path, dir.path() + "/" + c.why)) << c.why;
    EXPECT_EQ(read_file(path), encode_accounts_file(*store.snapshot())) << c.why;
    EXPECT_EQ(inode_of(path), inode) << c.why;
    EXPECT_FALSE(test::file_exists(path + ".tmp")) << c.why;
  }
}

TEST(AccountsFileTest, FailedInPlaceWriteReportsIt) {
  using Step = FailingFileSystem::Step;
  struct Case {
    std::map<Step, int> failures;
    bool in_place;         // the file was opened in place
    std::string reported;  // after "Writing accounts file failed. <directory>/"
  };
  // In the first row the file is opened in place, so that line is printed before the write fails.
  // In the second it cannot be opened: no such line appears, and the error reported is EBUSY from
  // the rename, not EACCES from the attempt to open.
  const Case cases[] = {
      {{{Step::rename, EBUSY}, {Step::write_in_place, ENOSPC}},
       true,
       "accounts.json: No space left on device"},
      {{{Step::rename, EBUSY}, {Step::reopen, EACCES}},
       false,
       "accounts.json: Device or resource busy"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("accounts.json");
    write_file(path, "{\"old\": {}}");
    AccountStore store;
    store.replace_all({{"alice", Account{}}});
    FailingFileSystem files(c.failures);

    test::capture_stdout();
    write_store_file(store, path, files);
    const std::string why =
        dir.path() + "/accounts.json.tmp cannot be renamed over it (Device or resource busy)";
    // The parentheses are needed because + binds more tightly than ?: and would otherwise join the
    // rest to the empty text alone.
    EXPECT_EQ(test::captured_stdout(), (c.in_place ? in_place_line(path, why) : "") +
                                           "Writing accounts file failed. " + dir.path() + "/" +
                                           c.reported + "\n")
        << c.reported;
    EXPECT_FALSE(test::file_exists(path + ".tmp")) << c.reported;
    // Checked only where the file was never opened for writing. A write in place that fails half
    // way has already overwritten the old text, which is the risk the printed line speaks of.
    if (!c.in_place) {
      EXPECT_EQ(read_file(path), "{\"old\": {}}") << c.reported;
    }
  }
}

}  // namespace
}  // namespace bidwatch
