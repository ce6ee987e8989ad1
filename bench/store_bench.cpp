// The store's puts (a save, an edit, a refresh's result) with 10 to 10,000 accounts held,
// 10,000 refreshes ending at once, a save of 10,000 accounts and a snapshot of 10,000.
// A put's time should not grow with the accounts held.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/store.hpp"

namespace bidwatch {
namespace {

// A small account: one search with three auctions, so that a put costs little beside the
// store's own work.
Account small_account(std::int64_t tag) {
  Account account;
  Query& query = account.queries["http://marktplatz.example/liste?suche=Eiche"];
  for (int i = 0; i < 3; ++i) {
    Auction auction;
    auction.url = "http://marktplatz.example/market/item/" + std::to_string(i);
    auction.desc = "Schreibtisch Eiche massiv";
    auction.remaining = tag;
    query.auctions.emplace(auction.url, std::move(auction));
  }
  return account;
}

std::string account_name(std::int64_t i) { return "nutzer" + std::to_string(i); }

AccountMap accounts_of(std::int64_t count) {
  AccountMap accounts;
  accounts.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) accounts.emplace(account_name(i), small_account(i));
  return accounts;
}

// Arg: accounts held. Each iteration saves one of them again.
void BM_PutSaved(benchmark::State& state) {
  const std::int64_t held = state.range(0);
  AccountStore store;
  store.replace_all(accounts_of(held));
  std::int64_t i = 0;
  for (auto _ : state) {
    store.put_saved({{account_name(i % held), small_account(i)}});
    ++i;
  }
  state.counters["accounts"] = static_cast<double>(held);
}
BENCHMARK(BM_PutSaved)->Arg(10)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Arg: accounts held. Each iteration puts a refresh's result back (generations stay 0: no
// save runs).
void BM_FinishRefresh(benchmark::State& state) {
  const std::int64_t held = state.range(0);
  AccountStore store;
  store.replace_all(accounts_of(held));
  std::int64_t i = 0;
  for (auto _ : state) {
    const std::string name = account_name(i % held);
    if (!store.try_begin_refresh(name) || !store.finish_refresh(name, small_account(i), 0)) {
      state.SkipWithError("refresh not put");
      return;
    }
    ++i;
  }
  state.counters["accounts"] = static_cast<double>(held);
}
BENCHMARK(BM_FinishRefresh)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Unit(benchmark::kMicrosecond);

// Arg: accounts held. Each iteration edits one of them (a copy with another tag).
void BM_Edit(benchmark::State& state) {
  const std::int64_t held = state.range(0);
  AccountStore store;
  store.replace_all(accounts_of(held));
  std::int64_t i = 0;
  for (auto _ : state) {
    auto edited = store.edit(account_name(i % held), [i](const Account&) -> std::optional<Account> {
      return small_account(i);
    });
    benchmark::DoNotOptimize(edited);
    ++i;
  }
  state.counters["accounts"] = static_cast<double>(held);
}
BENCHMARK(BM_Edit)->Arg(10)->Arg(100)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// Arg: accounts held, each refreshed by its own thread; the threads start together, as a
// cycle's refreshes end together against a fast marketplace. Time: until the last is put.
void BM_RefreshesEndingAtOnce(benchmark::State& state) {
  const std::int64_t held = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    AccountStore store;
    store.replace_all(accounts_of(held));
    std::vector<std::optional<Account>> results;
    results.reserve(static_cast<std::size_t>(held));
    for (std::int64_t i = 0; i < held; ++i) {
      results.emplace_back(small_account(i + 1));
      if (!store.try_begin_refresh(account_name(i))) state.SkipWithError("refresh running");
    }
    std::latch ready(held + 1);
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(held));
    for (std::int64_t i = 0; i < held; ++i) {
      threads.emplace_back([&, i] {
        ready.arrive_and_wait();
        store.finish_refresh(account_name(i), std::move(*results[static_cast<std::size_t>(i)]), 0);
      });
    }
    state.ResumeTiming();
    ready.arrive_and_wait();
    for (auto& thread : threads) thread.join();
    state.PauseTiming();
    if (store.refreshes_running() != 0) state.SkipWithError("refresh left running");
    state.ResumeTiming();
  }
  state.counters["accounts"] = static_cast<double>(held);
}
BENCHMARK(BM_RefreshesEndingAtOnce)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arg: accounts, all held and all saved again in one save.
void BM_SaveOfAllAccounts(benchmark::State& state) {
  const std::int64_t held = state.range(0);
  AccountStore store;
  store.replace_all(accounts_of(held));
  for (auto _ : state) {
    state.PauseTiming();
    AccountMap received = accounts_of(held);
    state.ResumeTiming();
    store.put_saved(std::move(received));
  }
  state.counters["accounts"] = static_cast<double>(held);
}
BENCHMARK(BM_SaveOfAllAccounts)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Arg: accounts held. Each iteration takes a snapshot and lets it go.
void BM_Snapshot(benchmark::State& state) {
  const std::int64_t held = state.range(0);
  AccountStore store;
  store.replace_all(accounts_of(held));
  for (auto _ : state) {
    StoreSnapshot snapshot = store.snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["accounts"] = static_cast<double>(held);
}
BENCHMARK(BM_Snapshot)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace bidwatch

BENCHMARK_MAIN();
