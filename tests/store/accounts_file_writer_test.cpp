/*
 * Checks the accounts file writer in a real temporary directory, through file systems that differ
 * from the real one in one call. One makes renames fail on demand, so that the lines printed at
 * each change between failing and working can be compared. The other holds the first write open
 * while more callers arrive, which shows how many writes they share. The last test takes the real
 * file system and looks at what is refused after the final write.
 */
#include "store/accounts_file_writer.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "records/json_reader.hpp"
#include "support/captured_output.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

// The real file system whose renames fail with EIO while `failing` is set.
class SwitchedFileSystem : public PosixFileSystem {
 public:
  int rename(const std::string& from, const std::string& to) override {
    if (failing) return EIO;
    return PosixFileSystem::rename(from, to);
  }
  bool failing = false;  // set between writes, on the test's thread
};

Account account_with_search(const std::string& search) {
  Account account;
  // Subscripting is enough to insert the search, with a default value.
  account.queries[search];
  return account;
}

TEST(AccountsFileWriterTest, SaysOnceWhenWritesStartToFailAndOnceWhenTheyWorkAgain) {
  struct Case {
    std::string writes;  // one letter a write: x fails, o works
    std::string lines;   // what standard output shows, one letter a line: F failed, A again
  };
  // Only a change of state prints. In oxoxxo the first x gives F, the next o A, the next x F, the
  // x after it nothing and the last o A, so FAFA.
  const Case cases[] = {
      {"ooo", ""}, {"xxx", "F"}, {"xxo", "FA"}, {"oxoxxo", "FAFA"}, {"xoo", "FA"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    AccountStore store;
    store.replace_all({{"alice", account_with_search("http://m/a")}});
    SwitchedFileSystem files;
    ProcessMetrics metrics;
    AccountsFileWriter writer(store, dir.file("accounts.json"), files, metrics);
    std::string results;
    test::capture_stdout();
    for (char write : c.writes) {
      files.failing = write == 'x';
      results += writer.write_covering_now().ok() ? 'o' : 'x';
    }
    const std::string output = test::captured_stdout();
    std::string expected;
    for (char line : c.lines) {
      expected += line == 'F' ? "Writing accounts file failed. " + dir.file("accounts.json") +
                                    ": Input/output error\n"
                              : std::string("accounts.json is written again.\n");
    }
    EXPECT_EQ(results, c.writes) << c.writes;
    EXPECT_EQ(output, expected) << c.writes;
    // Failed writes count too: xxx expects 3.
    EXPECT_EQ(metrics.file_writes.load(), c.writes.size()) << c.writes;
  }
}

// The real file system whose writes wait, from the first on, until release() is called.
class HeldFileSystem : public PosixFileSystem {
 public:
  int write(int fd, std::string_view data) override {
    {
      std::unique_lock lock(mutex_);
      ++writes_;
      entered_.notify_all();
      // The flag stays set, so writes after release() pass straight through.
      released_.wait(lock, [this] { return released_flag_; });
    }
    return PosixFileSystem::write(fd, data);
  }
  // Whether a write has begun within `limit`.
  bool wait_for_write(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so a write that began before this call counts as
    // well.
    return entered_.wait_for(lock, limit, [this] { return writes_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_flag_ = true;
    released_.notify_all();
  }
  int writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable entered_;
  std::condition_variable released_;
  int writes_ = 0;              // guarded by mutex_
  bool released_flag_ = false;  // guarded by mutex_
};

TEST(AccountsFileWriterTest, CallersThatComeDuringAWriteShareTheNextOne) {
  constexpr int k_savers = 8;
  test::TempDir dir;
  AccountStore store;
  HeldFileSystem files;
  ProcessMetrics metrics;
  AccountsFileWriter writer(store, dir.file("accounts.json"), files, metrics);
  std::vector<std::thread> threads;
  // Each thread sets its own element without a lock. That needs char, since vector<bool> packs
  // several elements into shared storage.
  std::vector<char> written(k_savers + 1, 0);
  threads.emplace_back([&] { written[0] = writer.write_covering_now().ok() ? 1 : 0; });
  // The first write has to be under way before a saver starts, or a saver's account could still be
  // covered by it and the count of writes would differ.
  ASSERT_TRUE(files.wait_for_write(20s));
  for (int i = 1; i <= k_savers; ++i) {
    threads.emplace_back([&, i] {
      // Put before asking, so that the write this call waits for has to contain the account.
      store.put_saved({{"saver" + std::to_string(i), account_with_search("http://m/a")}});
      written[static_cast<std::size_t>(i)] = writer.write_covering_now().ok() ? 1 : 0;
    });
  }
  // Every saver waits before the first write may end.
  for (int i = 0; i < 20'000 && writer.callers_waiting() < k_savers + 1; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  // Eight savers and the first caller, whose write is still held: 9.
  EXPECT_EQ(writer.callers_waiting(), std::uint64_t{k_savers + 1});
  files.release();
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(written, std::vector<char>(k_savers + 1, 1));
  EXPECT_EQ(files.writes(), 2) << "the first write, then one for every saver";
  auto accounts = read_account_map(test::read_file(dir.file("accounts.json")));
  ASSERT_TRUE(accounts);
  EXPECT_EQ(accounts->size(), std::size_t{k_savers});
}

TEST(AccountsFileWriterTest, NothingIsWrittenAfterTheFinalWrite) {
  test::TempDir dir;
  AccountStore store;
  ProcessMetrics metrics;
  AccountsFileWriter writer(store, dir.file("accounts.json"), posix_file_system(), metrics);
  EXPECT_TRUE(writer.write_final().ok());
  store.put_saved({{"late", account_with_search("http://m/a")}});
  EXPECT_FALSE(writer.write_covering_now().ok());
  EXPECT_FALSE(writer.write_final().ok());
  // The two refused calls leave the count at 1, and the late account never reaches the file.
  EXPECT_EQ(metrics.file_writes.load(), 1u);
  EXPECT_EQ(test::read_file(dir.file("accounts.json")), "{}");
}

}  // namespace
}  // namespace bidwatch
