/*
 * Checks the account store through its own calls: saves and edits that raise an account's
 * generation, refreshes that are put back only if the generation they started from still holds,
 * and snapshots that stay as they were taken. Where the content matters, a query's key serves as a
 * mark that tells which put a test is looking at. Two tests run writers and readers on several
 * threads and look for a snapshot showing half of a save. The last two follow the encoded load
 * body, which is shared among callers and freed with the account it was made from.
 */
#include "store/store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "records/json_writer.hpp"

namespace bidwatch {
namespace {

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
  // A put replaces the account whole; q1 is not merged with q2.
  EXPECT_FALSE(after->at("alice").account->queries.contains("q1"));
}

TEST(StoreTest, RefreshIsDroppedWhenTheAccountWasSavedMeanwhile) {
  AccountStore store;
  store.replace_all({{"alice", account_with_query("old")}});
  // The generation read before the refresh begins is what finish_refresh is given to tell whether
  // a save came between.
  std::uint64_t generation = store.snapshot()->at("alice").generation;

  ASSERT_TRUE(store.try_begin_refresh("alice"));
  store.put_saved({{"alice", account_with_query("saved")}});
  EXPECT_FALSE(store.finish_refresh("alice", account_with_query("refreshed"), generation));
  EXPECT_TRUE(store.snapshot()->at("alice").account->queries.contains("saved"));

  std::uint64_t current = store.snapshot()->at("alice").generation;
  EXPECT_GT(current, generation);
  // Beginning again succeeds only because the dropped refresh above also ended.
  ASSERT_TRUE(store.try_begin_refresh("alice"));
  EXPECT_TRUE(store.finish_refresh("alice", account_with_query("refreshed"), current));
  EXPECT_TRUE(store.snapshot()->at("alice").account->queries.contains("refreshed"));
  EXPECT_EQ(store.snapshot()->at("alice").generation, current) << "a refresh is not a save";
}

TEST(StoreTest, OneRefreshPerAccountAtATime) {
  AccountStore store;
  store.replace_all({{"alice", Account{}}, {"bob", Account{}}});
  EXPECT_TRUE(store.try_begin_refresh("alice"));
  EXPECT_FALSE(store.try_begin_refresh("alice"));
  EXPECT_TRUE(store.try_begin_refresh("bob"));
  // Ends alice's refresh without a result, which frees her name for the next one; bob's has been
  // independent all along.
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
    threads.emplace_back([&, w] {
      for (int round = 0; round < k_rounds; ++round) {
        // Writer 2 in round 17 uses the tag 2:17 for both of its accounts, in one put_saved call.
        std::string tag = std::to_string(w) + ":" + std::to_string(round);
        store.put_saved({{"x" + std::to_string(w), account_with_query(tag)},
                         {"y" + std::to_string(w), account_with_query(tag)}});
      }
      --writers_left;
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 100'000 && writers_left > 0; ++i) {
      StoreSnapshot s = store.snapshot();
      for (int w = 0; w < k_writers; ++w) {
        auto x = s->find("x" + std::to_string(w));
        auto y = s->find("y" + std::to_string(w));
        // Both names come from one save, so one without the other is a torn snapshot.
        if ((x == s->end()) != (y == s->end())) torn = true;
        // The only query's key is the tag, so the first keys must be equal.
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
    // The first save of a new account gives generation 1, so 300 rounds end at 300. A lost save
    // would leave it lower.
    EXPECT_EQ(last->at("x" + std::to_string(w)).generation, std::uint64_t{k_rounds});
  }
}

// Whether the snapshot shows half of a save of "x" and "y" or of "new<n>a" and "new<n>b".
bool shows_half_a_save(const StoreMap& s) {
  auto x = s.find("x");
  auto y = s.find("y");
  if ((x == s.end()) != (y == s.end())) return true;
  if (x != s.end() &&
      x->second.account->queries.begin()->first != y->second.account->queries.begin()->first) {
    return true;
  }
  for (const auto& [name, stored] : s) {
    if (!name.starts_with("new")) continue;
    std::string other = name;
    // new7a looks for new7b and the other way round, so a missing half is noticed from whichever
    // half is there.
    other.back() = name.back() == 'a' ? 'b' : 'a';
    if (!s.contains(other)) return true;
  }
  return false;
}

// Saves of two accounts, new ones among them, while single accounts are refreshed and edited
// around them in a store large enough that each snapshot overlaps many puts. The saves go on
// until many snapshots were taken (or a bound is reached), however fast either side is.
TEST(StoreTest, SnapshotsShowSavesOfTwoAccountsWholeAmongSinglePuts) {
  constexpr int k_others = 1'000;
  constexpr int k_most_rounds = 20'000;
  constexpr int k_new_pairs = 100;
  constexpr int k_snapshots_wanted = 300;
  AccountStore store;
  AccountMap others;
  for (int i = 0; i < k_others; ++i) others.emplace("o" + std::to_string(i), Account{});
  store.replace_all(std::move(others));
  std::atomic<int> snapshots{0};
  std::atomic<int> rounds{0};
  std::atomic<bool> done{false};
  std::thread saver([&] {
    for (int round = 0; round < k_most_rounds && snapshots < k_snapshots_wanted; ++round) {
      const std::string tag = std::to_string(round);
      store.put_saved({{"x", account_with_query(tag)}, {"y", account_with_query(tag)}});
      // New names stop after 100 rounds, which bounds how far the store grows; x and y go on being
      // saved.
      if (round < k_new_pairs) {
        store.put_saved({{"new" + tag + "a", Account{}}, {"new" + tag + "b", Account{}}});
      }
      ++rounds;
    }
    done = true;
  });
  std::thread single([&] {
    for (int round = 0; !done; ++round) {
      const std::string name = "o" + std::to_string(round % k_others);
      // finish_refresh gets generation 0, so it puts the account back only until the first edit of
      // that name. Round 0 edits o500, and the refresh of o500 in round 500 is then dropped. The
      // refresh ends either way, so a later round can begin one again.
      if (store.try_begin_refresh(name)) store.finish_refresh(name, account_with_query("r"), 0);
      store.edit("o" + std::to_string((round + 500) % k_others), [&](const Account&) {
        return std::optional<Account>(account_with_query(std::to_string(round)));
      });
    }
  });
  bool torn = false;
  while (!done) {
    // Once a torn snapshot was seen the result is kept and no more are examined, but the loop goes
    // on counting so that the saver still comes to its end.
    torn = torn || shows_half_a_save(*store.snapshot());
    ++snapshots;
  }
  saver.join();
  single.join();
  EXPECT_FALSE(torn);
  EXPECT_GT(snapshots, 0);
  // With 100 rounds or more this is 1000 + 2 + 200 = 1202. The rounds are read after the join,
  // when the count is final.
  EXPECT_EQ(store.snapshot()->size(),
            static_cast<std::size_t>(k_others + 2 + 2 * std::min(rounds.load(), k_new_pairs)));
}

// Accounts added one by one, past the sizes where the store's slots grow: each is found as
// the snapshot shows it, and a found account stays as it was when it is put again.
TEST(StoreTest, FindGivesEachAccountAsItIsNowWithoutASnapshot) {
  AccountStore store;
  EXPECT_EQ(store.find("alice"), nullptr);
  constexpr int k_accounts = 1'000;
  for (int i = 0; i < k_accounts; ++i) {
    store.put_saved({{"a" + std::to_string(i), account_with_query(std::to_string(i))}});
  }
  StoreSnapshot snapshot = store.snapshot();
  ASSERT_EQ(snapshot->size(), std::size_t{k_accounts});
  for (int i = 0; i < k_accounts; ++i) {
    const std::string name = "a" + std::to_string(i);
    auto found = store.find(name);
    ASSERT_NE(found, nullptr) << name;
    // Compares the pointers: find and the snapshot share one account object, not equal copies.
    EXPECT_EQ(found->account, snapshot->at(name).account) << name;
    EXPECT_TRUE(found->account->queries.contains(std::to_string(i))) << name;
  }
  // Holds the entry across the next put, which has to install a new one rather than change this
  // one.
  auto before = store.find("a7");
  store.put_saved({{"a7", account_with_query("again")}});
  EXPECT_TRUE(before->account->queries.contains("7"));
  EXPECT_EQ(before->generation, 1u);
  EXPECT_TRUE(store.find("a7")->account->queries.contains("again"));
  EXPECT_EQ(store.find("a7")->generation, 2u);
  EXPECT_EQ(store.find("a"), nullptr);
}

// Which puts bump the generation, and which refreshes are put back.
TEST(StoreTest, SavesAndEditsBumpTheGenerationAndRefreshesKeepIt) {
  AccountStore store;
  store.replace_all({{"alice", Account{}}});
  EXPECT_EQ(store.find("alice")->generation, 0u) << "start-up";
  store.put_saved({{"bob", Account{}}});
  EXPECT_EQ(store.find("bob")->generation, 1u) << "a new account's first save";

  ASSERT_TRUE(store.try_begin_refresh("alice"));
  store.edit("alice",
             [](const Account&) { return std::optional<Account>(account_with_query("e")); });
  EXPECT_EQ(store.find("alice")->generation, 1u) << "an edit";
  EXPECT_FALSE(store.finish_refresh("alice", account_with_query("r"), 0)) << "edited meanwhile";
  EXPECT_TRUE(store.find("alice")->account->queries.contains("e"));
  EXPECT_EQ(store.refreshes_running(), 0u) << "a dropped refresh ends too";

  // Beginning does not require the account to exist; finishing does, and puts nothing in.
  ASSERT_TRUE(store.try_begin_refresh("carol"));
  EXPECT_FALSE(store.finish_refresh("carol", Account{}, 0)) << "no such account";
  EXPECT_EQ(store.find("carol"), nullptr);
  EXPECT_EQ(store.refreshes_running(), 0u);
}

TEST(StoreTest, LoadBodyIsEncodedOncePerPutAndFreedWithIt) {
  AccountStore store;
  store.put_saved({{"alice", account_with_query("http://m/q")}});
  auto first = load_body(*store.find("alice"));
  EXPECT_EQ(*first, to_compact_json(store.find("alice")->account->queries));
  // Equality of shared pointers, so the same string object and not just the same text.
  EXPECT_EQ(load_body(*store.find("alice")), first) << "shared, not encoded again";
  // An entry that never was in a store gets its body as well.
  const StoredAccount outside{std::make_shared<const Account>(account_with_query("x")), 0};
  EXPECT_EQ(*load_body(outside), to_compact_json(outside.account->queries));

  std::weak_ptr<const std::string> old = first;
  // The test's own reference has to go first, or the weak pointer could not expire.
  first.reset();
  ASSERT_TRUE(store.try_begin_refresh("alice"));
  // The single save above left generation 1, so this refresh is accepted and replaces the account,
  // and with it the encoded body.
  ASSERT_TRUE(store.finish_refresh("alice", account_with_query("http://m/r"), 1));
  EXPECT_TRUE(old.expired()) << "freed with the account it was made of";
  EXPECT_EQ(*load_body(*store.find("alice")),
            to_compact_json(store.find("alice")->account->queries));
  EXPECT_NE(load_body(*store.find("alice"))->find("http://m/r"), std::string::npos);
}

TEST(StoreTest, FirstLoadsAtOnceShareOneBody) {
  AccountStore store;
  Account account;
  for (int q = 0; q < 20; ++q) account.queries["http://m/q" + std::to_string(q)] = Query{};
  store.put_saved({{"alice", std::move(account)}});
  constexpr int k_threads = 8;
  std::latch start(k_threads);
  std::vector<std::shared_ptr<const std::string>> bodies(k_threads);
  std::vector<std::thread> threads;
  for (int t = 0; t < k_threads; ++t) {
    threads.emplace_back([&, t] {
      const auto stored = store.find("alice");
      // Each thread finds the account before the latch, so that the load_body calls start as close
      // together as possible.
      start.arrive_and_wait();
      bodies[static_cast<std::size_t>(t)] = load_body(*stored);
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& body : bodies) EXPECT_EQ(body, bodies.front());
  EXPECT_EQ(*bodies.front(), to_compact_json(store.find("alice")->account->queries));
}

}  // namespace
}  // namespace bidwatch
