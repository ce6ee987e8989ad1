// The alert dispatcher's CPU per alert delivered: N accounts × C channels, each account
// finding one new auction a round; the round's events taken into the outbox and sent by the
// channels' workers through a sender that answers at once, with every write of the outbox
// (the take, the delivery) on a fresh bidwatch.db. The CPU time is the process's (the
// workers' threads included), divided by the alerts delivered.
//
// BM_DelayBesideHangingChannels: the dispatcher's own thread running, H channels whose sends
// never answer (as a receiver that hangs until the time limit) and 100 other accounts with a
// channel each; a round hands one event to every account and waits for the others' alerts.
// The delay is from the hand-on (the alert's due moment) to its arrival at the sender.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "alerts/alert_dispatcher.hpp"
#include "history/sqlite.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

// Takes every alert at once and counts it.
class CountingSender final : public AlertSender {
 public:
  Status send(const AlertChannel& /*channel*/, const Alert& /*alert*/) override {
    sent_.fetch_add(1, std::memory_order_relaxed);
    return {};
  }
  [[nodiscard]] std::uint64_t sent() const { return sent_.load(); }

 private:
  std::atomic<std::uint64_t> sent_{0};
};

using SteadyTime = std::chrono::steady_clock::time_point;

// Holds every send on the channels of ids up to `hanging` until let go; answers the others at
// once and notes when each came in.
class HangingSender final : public AlertSender {
 public:
  explicit HangingSender(std::int64_t hanging) : hanging_(hanging) {}

  Status send(const AlertChannel& channel, const Alert& /*alert*/) override {
    std::unique_lock lock(mutex_);
    if (channel.id <= hanging_) {
      changed_.wait(lock, [this] { return let_go_; });
      return Status::error("webhook: Timeout was reached");
    }
    arrivals_.push_back(std::chrono::steady_clock::now());
    changed_.notify_all();
    return {};
  }

  // Waits, at most ten seconds, for `count` arrivals in all; false when they did not come.
  [[nodiscard]] bool wait_for_arrivals(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return arrivals_.size() >= count; });
  }

  // The arrivals from the `from`-th on.
  [[nodiscard]] std::vector<SteadyTime> arrivals_from(std::size_t from) {
    std::lock_guard lock(mutex_);
    return {arrivals_.begin() + static_cast<std::ptrdiff_t>(from), arrivals_.end()};
  }

  void let_go() {
    std::lock_guard lock(mutex_);
    let_go_ = true;
    changed_.notify_all();
  }

 private:
  const std::int64_t hanging_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SteadyTime> arrivals_;  // guarded by mutex_
  bool let_go_ = false;               // guarded by mutex_
};

std::int64_t process_cpu_microseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000 + t.tv_usec;
  };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

std::string account_name(int index) { return "user" + std::to_string(index); }

AlertEvent new_auction(int account, std::int64_t round) {
  AlertEvent event;
  event.kind = EventKind::new_auction;
  event.rule_id = account + 1;
  event.account = account_name(account);
  event.search = "http://m/list";
  event.auction = "http://m/item/" + std::to_string(account) + "-" + std::to_string(round);
  event.description = "Schreibtisch Eiche massiv " + std::to_string(round);
  event.price = 1234.56f;
  return event;
}

void BM_DispatcherPerAlert(benchmark::State& state) {
  const auto k_accounts = static_cast<int>(state.range(0));
  const auto k_channels = static_cast<int>(state.range(1));
  test::TempDir dir;
  const std::string path = dir.file("bidwatch.db");
  // As in the program, whose history puts the file in write-ahead-log mode before the alerts
  // open it.
  auto wal = Database::open(path, Database::Access::read_write);
  if (!wal || !wal->run_script("PRAGMA journal_mode = WAL")) {
    state.SkipWithError("bidwatch.db is not in write-ahead-log mode");
    return;
  }
  auto store = AlertStore::open(path);
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  for (int account = 0; account < k_accounts; ++account) {
    for (int channel = 0; channel < k_channels; ++channel) {
      AlertChannel added;
      added.account = account_name(account);
      added.kind = ChannelKind::webhook;
      added.address = "https://hooks.example/" + std::to_string(account);
      if (!(*store)->add_channel(added)) state.SkipWithError("a channel was not added");
    }
  }
  CountingSender sender;
  ProcessMetrics metrics;
  std::int64_t now = 1'700'000'000;
  auto dispatcher = AlertDispatcher::open(**store, sender, metrics, [&now] { return now; });
  if (!dispatcher) {
    state.SkipWithError(dispatcher.error().c_str());
    return;
  }

  std::int64_t round = 0;
  std::int64_t cpu = 0;
  const std::uint64_t sent_before = sender.sent();
  for (auto _ : state) {
    const std::int64_t before = process_cpu_microseconds();
    for (int account = 0; account < k_accounts; ++account) {
      (*dispatcher)->hand_on(account_name(account), {{new_auction(account, round)}, {}});
    }
    (*dispatcher)->take_handed();
    (*dispatcher)->send_due();
    cpu += process_cpu_microseconds() - before;
    ++round;
    ++now;
  }
  const auto delivered = static_cast<double>(sender.sent() - sent_before);
  if (delivered != static_cast<double>(round * k_accounts * k_channels)) {
    state.SkipWithError("not every alert was delivered");
  }
  state.counters["alerts"] = delivered;
  state.counters["cpu_us_per_alert"] = static_cast<double>(cpu) / delivered;
}
BENCHMARK(BM_DispatcherPerAlert)
    ->ArgNames({"accounts", "channels"})
    ->Args({10, 1})
    ->Args({100, 1})
    ->Args({100, 3})
    ->Args({1000, 1})
    ->Unit(benchmark::kMillisecond);

void BM_DelayBesideHangingChannels(benchmark::State& state) {
  const auto k_hanging = static_cast<int>(state.range(0));
  constexpr int k_others = 100;
  test::TempDir dir;
  auto store = AlertStore::open(dir.file("bidwatch.db"));
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  // The hanging channels first, so that their ids are 1 to k_hanging.
  for (int account = 0; account < k_hanging + k_others; ++account) {
    AlertChannel added;
    added.account = account_name(account);
    added.kind = ChannelKind::webhook;
    added.address = "https://hooks.example/" + std::to_string(account);
    if (!(*store)->add_channel(added)) state.SkipWithError("a channel was not added");
  }
  HangingSender sender(k_hanging);
  ProcessMetrics metrics;
  auto dispatcher = AlertDispatcher::open(**store, sender, metrics);
  if (!dispatcher) {
    state.SkipWithError(dispatcher.error().c_str());
    return;
  }
  (*dispatcher)->start([] { return std::make_shared<const StoreMap>(); });

  std::int64_t round = 0;
  double longest_ms = 0;
  double delays_ms = 0;
  std::size_t arrived = 0;
  for (auto _ : state) {
    const SteadyTime due = std::chrono::steady_clock::now();
    for (int account = 0; account < k_hanging + k_others; ++account) {
      (*dispatcher)->hand_on(account_name(account), {{new_auction(account, round)}, {}});
    }
    if (!sender.wait_for_arrivals(arrived + k_others)) {
      state.SkipWithError("the other channels' alerts did not arrive within 10 s");
      break;
    }
    for (SteadyTime at : sender.arrivals_from(arrived)) {
      const double ms = std::chrono::duration<double, std::milli>(at - due).count();
      longest_ms = std::max(longest_ms, ms);
      delays_ms += ms;
    }
    arrived += k_others;
    ++round;
  }
  sender.let_go();
  dispatcher->reset();
  state.counters["hanging"] = k_hanging;
  state.counters["others_longest_ms"] = longest_ms;
  state.counters["others_mean_ms"] = arrived == 0 ? 0 : delays_ms / static_cast<double>(arrived);
}
BENCHMARK(BM_DelayBesideHangingChannels)
    ->ArgNames({"hanging"})
    ->Arg(0)
    ->Arg(1)
    ->Arg(8)
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bidwatch

BENCHMARK_MAIN();
