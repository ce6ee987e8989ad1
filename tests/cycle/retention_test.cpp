/*
 * Checks that old auctions are dropped by age and that the removal gets along with other writers
 * of the account store. One test runs a whole daemon cycle on a fixed clock and compares both the
 * store and the file it wrote. The other two call the store directly, once with a refresh already
 * begun and once with a save landing in the middle of an edit. They share an account whose
 * auctions end at set distances from k_now, and rely on the generation number that moves when an
 * account is changed.
 */
#include "cycle/retention.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "cycle/update_daemon.hpp"
#include "records/json_reader.hpp"
#include "support/captured_output.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_day = std::int64_t{24} * 60 * 60;
constexpr std::int64_t k_now = 1'700'000'000;

// The auctions of one search, by address, each ending at k_now plus the offset (0: unknown).
const std::pair<const char*, std::int64_t> k_ends[] = {
    {"ended_four_days_ago", -4 * k_day},
    {"ended_three_days_and_a_minute_ago", -3 * k_day - 60},
    {"ended_three_days_ago", -3 * k_day},
    {"ended_two_days_ago", -2 * k_day},
    {"ended_an_hour_ago", -3600},
    {"unknown_end", 0},
    {"running", k_day},
};

// An offset of 0 gives the timestamp 0, which stands for an unknown end, not for an auction ending
// at k_now. The ended ones are marked final, so a missing final price is no reason for one to be
// kept.
Account account_with_ends() {
  Account account;
  for (const auto& [url, offset] : k_ends) {
    Auction& auction = account.queries["search"].auctions[url];
    auction.url = url;
    auction.timestamp = offset == 0 ? 0 : k_now + offset;
    auction.is_price_final = offset < 0;
  }
  return account;
}

std::set<std::string> auctions_of(const Account& account) {
  std::set<std::string> urls;
  for (const auto& [search, query] : account.queries) {
    for (const auto& [url, auction] : query.auctions) urls.insert(url);
  }
  return urls;
}

// Polls for at most 1000 times 10 ms, about 10 s, then reports whether the store did come to rest.
bool wait_idle(const AccountStore& store) {
  for (int i = 0; i < 1000 && store.refreshes_running() > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return store.refreshes_running() == 0;
}

TEST(RetentionTest, CycleRemovesOnlyAuctionsEndedMoreThanTheDaysAgo) {
  struct Case {
    unsigned days;
    std::set<std::string> kept;
  };
  // Three days before k_now is 1,699,740,800. The auction that ended at exactly that second stays
  // and the one a minute older goes, so the limit is "more than". Zero days switches the removal
  // off, and an unknown end is kept under each setting.
  const Case cases[] = {
      {0,
       {"ended_four_days_ago", "ended_three_days_and_a_minute_ago", "ended_three_days_ago",
        "ended_two_days_ago", "ended_an_hour_ago", "unknown_end", "running"}},
      {3,
       {"ended_three_days_ago", "ended_two_days_ago", "ended_an_hour_ago", "unknown_end",
        "running"}},
      {1, {"ended_an_hour_ago", "unknown_end", "running"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days);
    test::TempDir dir;
    AccountStore store;
    store.replace_all({{"alice", account_with_ends()}, {"bob", Account{}}});
    // The refresh function hands the account back unchanged, so any auction missing afterwards was
    // removed by the retention step. The clock is fixed to keep the three-day boundary exact.
    UpdateDaemon daemon(
        store, dir.file("accounts.json"), 1ms,
        [](const std::string&, const Account& account) { return account; }, posix_file_system(),
        process_metrics(), {c.days}, [] { return k_now; });
    test::capture_stdout();
    daemon.run_cycle();
    test::captured_stdout();
    // Refreshes may still be running when run_cycle returns, and the store is compared only once
    // they have finished.
    ASSERT_TRUE(wait_idle(store));

    EXPECT_EQ(auctions_of(*store.snapshot()->at("alice").account), c.kept);
    EXPECT_EQ(store.snapshot()->at("bob").generation, 0u) << "nothing to remove, not touched";
    auto written = read_account_map(test::read_file(dir.file("accounts.json")));
    ASSERT_TRUE(written);
    EXPECT_EQ(auctions_of(written->at("alice")), c.kept) << "the cycle's file";
  }
}

TEST(RetentionTest, RemovalIsASaveThatDropsARefreshInFlight) {
  AccountStore store;
  store.replace_all({{"alice", account_with_ends()}});
  const std::uint64_t generation = store.snapshot()->at("alice").generation;
  ASSERT_TRUE(store.try_begin_refresh("alice"));

  // Two auctions are older than three days but the result is 1: it counts the accounts changed,
  // not the auctions removed.
  EXPECT_EQ(remove_old_auctions(store, {3}, k_now), 1u);
  Account refreshed = account_with_ends();  // what the refresh started from, ended ones too
  // The removal moved the generation on, so the result of the refresh begun before it is refused.
  // Were it accepted, the ended auctions it still carries would come back.
  EXPECT_FALSE(store.finish_refresh("alice", refreshed, generation));
  EXPECT_FALSE(auctions_of(*store.snapshot()->at("alice").account).contains("ended_four_days_ago"));
  EXPECT_GT(store.snapshot()->at("alice").generation, generation);
}

TEST(RetentionTest, SaveDuringTheRemovalIsKept) {
  AccountStore store;
  store.replace_all({{"alice", account_with_ends()}});
  Account saved = account_with_ends();  // loaded by the web app before, a search added
  saved.queries["added"] = Query{};
  int calls = 0;
  const std::int64_t cutoff = retention_cutoff({3}, k_now);
  EXPECT_TRUE(store.edit("alice", [&](const Account& current) -> std::optional<Account> {
    // The user's save lands between the removal's copy and its swap.
    if (++calls == 1) store.put_saved({{"alice", saved}});
    Account account = current;
    // Returning nullopt tells edit that there is nothing to change, which spares an account
    // without old auctions a new generation.
    if (!remove_ended_before(account, cutoff)) return std::nullopt;
    return account;
  }));
  EXPECT_EQ(calls, 2) << "built again on the saved account";
  const Account& now = *store.snapshot()->at("alice").account;
  // The added search survives beside the removal, so neither writer overwrote the other.
  EXPECT_TRUE(now.queries.contains("added"));
  EXPECT_FALSE(auctions_of(now).contains("ended_four_days_ago"));
  EXPECT_TRUE(auctions_of(now).contains("ended_two_days_ago"));
}

}  // namespace
}  // namespace bidwatch
