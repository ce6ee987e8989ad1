// The real binary in a child process: an answered save is on disk, whenever the process is
// killed after the answer, and a write that fails says so once and answers 503.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "records/json_reader.hpp"
#include "support/http_client.hpp"
#include "support/killed_saves.hpp"
#include "support/running_server.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::HttpReply;
using test::RunningServer;

// Turns off history and alerts, so that these tests run the service with the accounts file alone.
const std::map<std::string, std::string> k_plain = {{"BIDWATCH_HISTORY", "false"},
                                                    {"BIDWATCH_ALERTS", "false"}};

// The search is named after its account, so each saved account has contents of its own.
std::string save_of(const std::string& account) {
  return "{\"" + account + "\":{\"queries\":{\"http://m/" + account + "\":{\"auctions\":{}}}}}";
}

TEST(DurableSavesTest, EveryAnsweredSaveIsInTheFileWhenKilledAfterTheAnswers) {
  constexpr int k_rounds = 30;
  // A new seed for each run, printed with a failure so that the same pauses can be drawn again.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // A pause of 0 to 20 ms, drawn anew for each round, moves the kill to different points of the
  // saving.
  std::uniform_int_distribution<int> pause_micros(0, 20'000);
  RunningServer server;
  std::size_t answered = 0;
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    test::KilledSaves saves =
        test::save_until_killed(server, k_plain, "r" + std::to_string(round),
                                std::chrono::microseconds(pause_micros(random)));
    ASSERT_TRUE(saves.started);
    ASSERT_EQ(saves.file_error, "");
    EXPECT_EQ(saves.missing, std::vector<std::string>{});
    answered += saves.answered.size();
  }
  // Without this the test could pass on nothing: no answered save means none can be missing. A
  // single round may have no answer, as long as the 30 rounds together have at least 30.
  EXPECT_GE(answered, std::size_t{k_rounds});
}

// `path` made a directory that holds a file: a file cannot be renamed over it, whoever
// the process runs as.
void block_with_directory(const std::string& path) {
  // Removes a file as well as an earlier directory. What was saved at this path is lost, so later
  // checks find the accounts again only if the service still had them in memory.
  std::filesystem::remove_all(path);
  std::filesystem::create_directory(path);
  test::write_file(path + "/keep", "x");
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // Goes on one character after the start of a match, so overlapping matches count as well.
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(DurableSavesTest, AFailedWriteAnswers503SaysSoOnceAndTheEndExitsWithOne) {
  RunningServer server;
  ASSERT_TRUE(server.start(k_plain));
  const std::string file = server.dir().file("accounts.json");
  ASSERT_EQ(server.post("/save", save_of("alice")).body, "Inserted");

  block_with_directory(file);
  for (const char* name : {"bob", "carol"}) {
    HttpReply refused = server.post("/save", save_of(name));
    EXPECT_EQ(refused.status, 503) << name;
    EXPECT_EQ(refused.body,
              "The change could not be written to disk; it is kept in memory and the next write "
              "tries again");
    EXPECT_EQ(refused.header("x-bidwatch-error"), "not_written");
  }
  const std::string failed = "Writing accounts file failed. ";
  // Two saves were refused but one line was printed: the second failure in a row stays silent.
  EXPECT_EQ(count_of(server.process().stdout_text(), failed), 1u) << server.process().stdout_text();

  // With the path free again, dave's save writes out the whole set, including alice, whose file
  // was removed, and the two refused accounts.
  std::filesystem::remove_all(file);
  ASSERT_EQ(server.post("/save", save_of("dave")).body, "Inserted");
  EXPECT_TRUE(server.process().wait_for_stdout("accounts.json is written again.\n", 10s));
  auto accounts = read_account_map(test::read_file(file));
  ASSERT_TRUE(accounts);
  for (const char* name : {"alice", "bob", "carol", "dave"}) {
    EXPECT_TRUE(accounts->contains(name)) << name;  // a 503 kept the save in memory
  }

  // Blocked a second time and left so. The failure is reported anew because a write succeeded in
  // between, which makes two lines, and the write at the end fails as well, hence the exit status
  // 1 and a line of its own.
  block_with_directory(file);
  EXPECT_EQ(server.post("/save", save_of("erin")).status, 503);
  server.process().send_signal(SIGTERM);
  EXPECT_EQ(server.process().wait_for_exit(20s), 1);
  const std::string out = server.process().stdout_text();
  EXPECT_EQ(count_of(out, failed), 2u) << out;
  EXPECT_EQ(count_of(out, "Stopping without the last write of the accounts file: "), 1u) << out;
}

}  // namespace
}  // namespace bidwatch
