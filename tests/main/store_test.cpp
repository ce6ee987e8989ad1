/*
 * Checks how the account store keeps saves, refreshes and snapshots apart. A snapshot is a fixed
 * view: later writes appear only in snapshots taken after them. A refresh works outside the store
 * and hands in the generation it read at the start, so finishing it can detect a save made in
 * between. The last test runs several writer threads against one reader to show that a save of two
 * accounts is not seen half done.
 */
#include "main/store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace bidwatch {
namespace {

// The query's key is the mark the tests look for; the Query itself stays default, so two accounts
// differ only by the address given here.
Account account_with_query(const std::string& url) {
  Account account;
  account.queries[url] = Query{};
  return account;
}

TEST(StoreTest, SnapshotIsNotChangedByLaterPuts) {
  AccountStore store;
  store.replace_all({{"alice", account_with_query("q1")}});
  StoreSnapshot before = store.snapshot();
  store.put_saved({{"alice", account_with_query("q2")}, {"bob", Account{}}});
  EXPECT_EQ(before->size(), 1u);
  EXPECT_TRUE(before->at("alice").account->queries.contains("q1"));
  StoreSnapshot after = store.snapshot();
  EXPECT_EQ(after->size(), 2u);
  EXPECT_TRUE(after->at("alice").account->queries.contains("q2"));
  EXPECT_FALSE(after->at("alice").account->queries.contains("q1"));
}

TEST(StoreTest, RefreshIsDroppedWhenTheAccountWasSavedMeanwhile) {
  AccountStore store;
  store.replace_all({{"alice", account_with_query("old")}});
  std::uint64_t generation = store.snapshot()->at("alice").generation;

  ASSERT_TRUE(store.try_begin_refresh("alice"));
  store.put_saved({{"alice", account_with_query("saved")}});
  // The save moved alice past the generation read above, so the refreshed account is dropped and
  // the saved one stays.
  EXPECT_FALSE(store.finish_refresh("alice", account_with_query("refreshed"), generation));
  EXPECT_TRUE(store.snapshot()->at("alice").account->queries.contains("saved"));

  std::uint64_t current = store.snapshot()->at("alice").generation;
  EXPECT_GT(current, generation);
  // This succeeds only because the dropped finish also ended the first refresh; otherwise alice
  // would stay locked out of refreshing.
  ASSERT_TRUE(store.try_begin_refresh("alice"));
  EXPECT_TRUE(store.finish_refresh("alice", account_with_query("refreshed"), current));
  EXPECT_TRUE(store.snapshot()->at("alice").account->queries.contains("refreshed"));
  EXPECT_EQ(store.snapshot()->at("alice").generation, current) << "a refresh is not a save";
}

TEST(StoreTest, ChangeOfASavedAccountBumpsItsGenerationOnlyWhenItChanges) {
  AccountStore store;
  store.replace_all({{"alice", account_with_query("q1")}});
  // emplace reports false in second when q2 exists, which tells the store that nothing changed.
  auto add_query = [](Account& account) { return account.queries.emplace("q2", Query{}).second; };
  EXPECT_FALSE(store.change_saved("nobody", add_query));
  EXPECT_EQ(store.snapshot()->size(), 1u);

  EXPECT_TRUE(store.change_saved("alice", add_query));
  const StoredAccount changed = store.snapshot()->at("alice");
  EXPECT_TRUE(changed.account->queries.contains("q1"));
  EXPECT_TRUE(changed.account->queries.contains("q2"));
  // replace_all starts a new account at generation 0, so one effective change gives 1.
  EXPECT_EQ(changed.generation, 1u);

  EXPECT_FALSE(store.change_saved("alice", add_query)) << "q2 is there already";
  EXPECT_EQ(store.snapshot()->at("alice").generation, 1u);
  EXPECT_EQ(store.snapshot()->at("alice").account, changed.account);
}

TEST(StoreTest, OneRefreshPerAccountAtATime) {
  AccountStore store;
  store.replace_all({{"alice", Account{}}, {"bob", Account{}}});
  EXPECT_TRUE(store.try_begin_refresh("alice"));
  EXPECT_FALSE(store.try_begin_refresh("alice"));
  EXPECT_TRUE(store.try_begin_refresh("bob"));
  store.abandon_refresh("alice");
  EXPECT_TRUE(store.try_begin_refresh("alice"));
}

TEST(StoreTest, SecondPutUnderOneNameKeepsTheLast) {
  AccountStore store;
  store.put_saved({{"alice", account_with_query("a")}});
  store.put_saved({{"alice", account_with_query("b")}});
  StoreSnapshot snapshot = store.snapshot();
  ASSERT_EQ(snapshot->size(), 1u);
  EXPECT_TRUE(snapshot->at("alice").account->queries.contains("b"));
}

// Writers on several threads, readers checking that every snapshot shows each save
// whole: all of a save's accounts carry the same round number.
TEST(StoreTest, ConcurrentPutsAndSnapshotsStayConsistent) {
  AccountStore store;
  constexpr int k_writers = 4;
  constexpr int k_rounds = 300;
  std::atomic<bool> torn{false};
  std::atomic<int> writers_left{k_writers};
  std::vector<std::thread> threads;
  for (int w = 0; w < k_writers; ++w) {
    // w is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, w] {
      for (int round = 0; round < k_rounds; ++round) {
        std::string tag = std::to_string(w) + ":" + std::to_string(round);
        store.put_saved({{"x" + std::to_string(w), account_with_query(tag)},
                         {"y" + std::to_string(w), account_with_query(tag)}});
      }
      --writers_left;
    });
  }
  threads.emplace_back([&] {
    // Ends with the writers; the count is a second bound should they take long.
    for (int i = 0; i < 100'000 && writers_left > 0; ++i) {
      StoreSnapshot s = store.snapshot();
      for (int w = 0; w < k_writers; ++w) {
        auto x = s->find("x" + std::to_string(w));
        auto y = s->find("y" + std::to_string(w));
        // A pair enters the store in one put, so one name without the other is a torn save.
        if ((x == s->end()) != (y == s->end())) torn = true;
        if (x != s->end() && y != s->end() &&
            x->second.account->queries.begin()->first !=
                y->second.account->queries.begin()->first) {
          torn = true;
        }
      }
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn);
  StoreSnapshot last = store.snapshot();
  ASSERT_EQ(last->size(), 2u * k_writers);
  for (int w = 0; w < k_writers; ++w) {
    // No name was there before the first put, which already counts as 1, so 300 rounds end at 300.
    EXPECT_EQ(last->at("x" + std::to_string(w)).generation, std::uint64_t{k_rounds});
  }
}

}  // namespace
}  // namespace bidwatch
