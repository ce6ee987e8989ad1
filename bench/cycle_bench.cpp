// One update cycle of 200 accounts (and of one, for comparison) × 5 searches × 20 auctions against
// a fake marketplace that takes 50 ms per response: how long until every refresh has landed, beside
// the ideal (the slowest account's requests one after the other), with the peak number of threads
// and the resident memory. The same with the history on (a fresh bidwatch.db, every auction a new
// row): until every refresh has landed and the writer has written what they saw. And the
// second cycle with the history and the alerts on, with 0 or 100 rules per account (or the
// alerts off): until every refresh has landed, with the CPU time of the refresh threads.
// Each cycle is the program's own: the Service opened as the program wires it (the paced and
// stoppable marketplace with the kept connections of refresh_market_settings, the history
// and the alerts as configured), its cycle run by Service::run_cycle; only the server and
// the 30 s loop do not run. BM_AlertsOfARefresh times the alerts' watch alone, below it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "alerts/alert_service.hpp"
#include "alerts/alert_watch.hpp"
#include "app/service.hpp"
#include "cycle/paced_marketplace.hpp"
#include "cycle/update_daemon.hpp"
#include "history/side_store.hpp"
#include "net/http_fetch.hpp"
#include "store/store.hpp"
#include "support/cycle_service.hpp"
#include "support/fake_market.hpp"
#include "support/recording_sender.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr int k_searches = 5;
constexpr int k_auctions = 20;
constexpr auto k_delay = 50ms;

std::string listing_page(const std::string& search) {
  std::string rows;
  for (int i = 0; i < k_auctions; ++i) {
    std::string id = search + "-" + std::to_string(i);
    rows += "<tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/" + id +
            "\">Schreibtisch Eiche massiv " + id +
            "</a></td><td align=\"center\"><img src=\"pics/cache/" + id +
            ".jpg\"></td><td align=\"center\" nowrap>2 Tage 04:12</td><td>1.234,56 EUR</td></tr>\n";
  }
  return "<html><body><table>" + rows + "</table></body></html>";
}

std::string auction_page() {
  return "<html><body><b>1.300,00 EUR</b><img id=\"item_top_img\" src=\"pics/cache/x.jpg\">"
         "</body></html>";
}

// The listing and auction pages of the bench on `market`, each answered after k_delay.
void serve_pages(test::FakeMarket& market) {
  market.handle([](const test::FakeRequest& request) -> std::optional<test::FakeResponse> {
    test::FakeResponse response;
    response.delay_before_headers = k_delay;
    if (request.target.rfind("/list/", 0) == 0) {
      response.body = listing_page(request.target.substr(6));
      return response;
    }
    if (request.target.rfind("/market/item/", 0) == 0) {
      response.body = auction_page();
      return response;
    }
    return std::nullopt;
  });
}

// A field of /proc/self/status in kB or as a count.
long proc_status(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// `count` accounts of k_searches searches each, their listings on `market`.
AccountMap bench_accounts(test::FakeMarket& market, int count) {
  AccountMap accounts;
  for (int a = 0; a < count; ++a) {
    Account& account = accounts["user" + std::to_string(a)];
    for (int s = 0; s < k_searches; ++s) {
      account.queries[market.url("/list/" + std::to_string(a) + "-" + std::to_string(s))];
    }
  }
  return accounts;
}

// Arg: the number of accounts.
void update_cycle(benchmark::State& state, bool history) {
  const auto k_accounts = static_cast<int>(state.range(0));
  init_http_client();
  test::FakeMarket market;
  serve_pages(market);
  Settings settings = test::settings_on(market.base());
  settings.history = history;
  settings.alerts = false;

  for (auto _ : state) {
    test::TempDir dir;
    const auto service =
        Service::open(settings, bench_accounts(market, k_accounts), test::seams_in(dir));
    SideStore* recorded = service->history();
    if (history && recorded == nullptr) {
      state.SkipWithError("the history is off (the line above says why)");
      return;
    }
    AccountStore& store = service->store();

    auto start = std::chrono::steady_clock::now();
    service->run_cycle();
    long peak_threads = 0;
    std::size_t peak_refreshes = 0;
    while (store.refreshes_running() > 0) {
      peak_threads = std::max(peak_threads, proc_status("Threads"));
      peak_refreshes = std::max(peak_refreshes, store.refreshes_running());
      std::this_thread::sleep_for(10ms);
    }
    const auto landed = std::chrono::steady_clock::now();
    if (recorded && !recorded->flush(60s)) state.SkipWithError("the history was not written");
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (recorded) {
      // What the writer still had to do once the last refresh had landed.
      state.counters["history_after_landing_s"] =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - landed).count();
    }
    state.SetIterationTime(wall.count());

    std::size_t auctions = 0;
    const StoreSnapshot snapshot = store.snapshot();  // held for the loop: it owns the map
    for (const auto& [name, stored] : *snapshot) {
      for (const auto& [url, query] : stored.account->queries) auctions += query.auctions.size();
    }
    constexpr double ideal =
        (k_searches + k_searches * k_auctions) * std::chrono::duration<double>(k_delay).count();
    state.counters["ideal_s"] = ideal;
    state.counters["wall_over_ideal"] = wall.count() / ideal;
    state.counters["auctions"] = static_cast<double>(auctions);
    state.counters["peak_refresh_threads"] = static_cast<double>(peak_refreshes);
    state.counters["peak_process_threads"] = static_cast<double>(peak_threads);
    state.counters["fake_market_peak_connections"] = static_cast<double>(market.max_concurrent());
    state.counters["peak_rss_MB"] = static_cast<double>(proc_status("VmHWM")) / 1024.0;
  }
}
// The CPU time of the calling thread so far, in microseconds.
std::int64_t thread_cpu_microseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto micro = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
  return micro(usage.ru_utime) + micro(usage.ru_stime);
}

// `refresh`, its threads' CPU time added to `spent`: the refreshes' own work (fetching with
// libcurl, reading pages, merging, and with alerts the rules), without the fake
// marketplace's threads.
UpdateDaemon::Refresh timed(UpdateDaemon::Refresh refresh, std::atomic<std::int64_t>& spent) {
  return [refresh = std::move(refresh), &spent](const std::string& name, const Account& account) {
    const std::int64_t before = thread_cpu_microseconds();
    Account refreshed = refresh(name, account);
    spent.fetch_add(thread_cpu_microseconds() - before);
    return refreshed;
  };
}

// `count` rules of every kind in turn; about half of the price rules hold for every auction,
// the price movement rules measure every auction, half since their last alert, half since
// first seen.
void add_rules(AlertStore& alerts, const std::string& account, int count) {
  constexpr int k_kinds = static_cast<int>(k_rule_kinds.size());
  for (int i = 0; i < count; ++i) {
    AlertRule rule;
    rule.account = account;
    rule.kind = static_cast<RuleKind>(i % k_kinds);
    rule.max_price = 2000.0f;
    rule.target = i % 10 == 1 ? 2000.0f : 1000.0f;
    rule.percent = 10.0f;
    rule.since = (i / k_kinds) % 2 == 0 ? PriceBasis::last_alert : PriceBasis::first_seen;
    rule.words_all = {"eiche", "massiv"};
    rule.words_none = {"defekt"};
    (void)alerts.add_rule(rule);
  }
}

// Args: the number of accounts, and of rules per account (-1: the alerts off).
void BM_UpdateCycleWithAlerts(benchmark::State& state) {
  const auto k_accounts = static_cast<int>(state.range(0));
  const auto k_rules = static_cast<int>(state.range(1));
  init_http_client();
  test::FakeMarket market;
  serve_pages(market);
  Settings settings = test::settings_on(market.base());
  settings.alerts = k_rules >= 0;

  for (auto _ : state) {
    test::TempDir dir;
    std::atomic<std::int64_t> refresh_cpu{0};
    ServiceSeams seams = test::seams_in(dir);
    seams.alert_sender = [](const Settings&) -> std::unique_ptr<AlertSender> {
      return std::make_unique<test::RecordingSender>();
    };
    seams.around_refresh = [&refresh_cpu](UpdateDaemon::Refresh refresh) {
      return timed(std::move(refresh), refresh_cpu);
    };
    const auto service =
        Service::open(settings, bench_accounts(market, k_accounts), std::move(seams));
    if (service->history() == nullptr || (settings.alerts && service->alerts() == nullptr)) {
      state.SkipWithError("the history or the alerts are off (the line above says why)");
      return;
    }
    SideStore& recorded = *service->history();
    AccountStore& store = service->store();
    if (AlertService* alerts = service->alerts()) {
      const StoreSnapshot snapshot = store.snapshot();  // held for the loop: it owns the map
      for (const auto& [name, stored] : *snapshot) {
        AlertChannel channel;
        channel.account = name;
        channel.address = "https://ntfy.example/" + name;
        (void)alerts->store().add_channel(channel);
        add_rules(alerts->store(), name, k_rules);
      }
      // The dispatcher's thread, as Service::run starts it.
      alerts->dispatcher().start([&store] { return store.snapshot(); });
    }
    auto run_to_landing = [&store, &service] {
      service->run_cycle();
      while (store.refreshes_running() > 0) std::this_thread::sleep_for(10ms);
    };
    run_to_landing();  // the first listing of every search
    if (!recorded.flush(60s)) state.SkipWithError("the history was not written");

    refresh_cpu = 0;
    const auto start = std::chrono::steady_clock::now();
    run_to_landing();
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    state.counters["refresh_cpu_ms_per_account"] =
        benchmark::Counter(static_cast<double>(refresh_cpu.load()) / 1e3 / k_accounts,
                           benchmark::Counter::kAvgIterations);
    state.SetIterationTime(wall.count());
    if (!recorded.flush(60s)) state.SkipWithError("the history was not written");
  }
}

// What the alerts add to one refresh of an account as the cycle bench has them (5 searches ×
// 20 auctions, every auction seen before, the events of the price rules told already): the
// watch's look at it with `Arg` rules. CPU only, no network.
void BM_AlertsOfARefresh(benchmark::State& state) {
  test::TempDir dir;
  auto alerts =
      AlertService::open(dir.file("bidwatch.db"), std::make_unique<test::RecordingSender>());
  if (!alerts) {
    state.SkipWithError(alerts.error().c_str());
    return;
  }
  AlertChannel channel;
  channel.account = "user";
  channel.address = "https://ntfy.example/user";
  (void)(*alerts)->store().add_channel(channel);
  add_rules((*alerts)->store(), "user", static_cast<int>(state.range(0)));
  Account account;
  SearchChecks checks;
  for (int s = 0; s < k_searches; ++s) {
    const std::string search = "http://m/list/" + std::to_string(s);
    for (int i = 0; i < k_auctions; ++i) {
      Auction auction;
      auction.url = "http://m/market/item/" + std::to_string(s) + "-" + std::to_string(i);
      auction.desc = "Schreibtisch Eiche massiv " + std::to_string(i);
      auction.price = 1300.0f;
      auction.timestamp = system_unix_seconds() + std::int64_t{2} * 24 * 3600;
      account.queries[search].auctions[auction.url] = auction;
    }
    checks.push_back({search, true, true});
  }
  AlertWatch& watch = (*alerts)->watch();
  watch.refreshed("user", account, account, checks);
  (*alerts)->dispatcher().take_handed();
  for (auto _ : state) watch.refreshed("user", account, account, checks);
}

// The pacing of the requests as the settings choose it: 0, neither back-off nor budget; 1,
// the back-off (the default); 2, the back-off and a budget too large to hold anything back.
PacingSettings pacing_of_mode(std::int64_t mode) {
  PacingSettings pacing;
  pacing.back_off = mode >= 1;
  pacing.requests_per_minute = mode >= 2 ? 100'000 : 0;
  return pacing;
}

// What the back-off and the budget cost a cycle whose marketplace answers normally: the
// second cycle of 200 accounts (history and alerts off, to see the pacing alone), its wall
// time and its refresh threads' CPU time. The pacer's clock says 30 s have passed between
// the cycles, as in the program. Arg: the mode of pacing_of_mode.
void BM_UpdateCyclePacing(benchmark::State& state) {
  constexpr int k_accounts = 200;
  init_http_client();
  test::FakeMarket market;
  serve_pages(market);
  Settings settings = test::settings_on(market.base());
  settings.history = false;
  settings.alerts = false;
  settings.pacing = pacing_of_mode(state.range(0));
  double cpu_ms = 0;
  for (auto _ : state) {
    test::TempDir dir;
    std::atomic<std::int64_t> refresh_cpu{0};
    std::atomic<std::int64_t> now{system_unix_seconds()};
    ServiceSeams seams = test::seams_in(dir);
    seams.clock = [&now] { return now.load(); };
    seams.around_refresh = [&refresh_cpu](UpdateDaemon::Refresh refresh) {
      return timed(std::move(refresh), refresh_cpu);
    };
    const auto service =
        Service::open(settings, bench_accounts(market, k_accounts), std::move(seams));
    AccountStore& store = service->store();
    auto run_to_landing = [&store, &service, &now] {
      now += 30;
      service->run_cycle();
      while (store.refreshes_running() > 0) std::this_thread::sleep_for(10ms);
    };
    run_to_landing();  // the first listing of every search
    refresh_cpu = 0;
    const auto start = std::chrono::steady_clock::now();
    run_to_landing();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(wall.count());
    cpu_ms += static_cast<double>(refresh_cpu.load()) / 1e3;
  }
  state.counters["refresh_cpu_ms_per_account"] =
      cpu_ms / static_cast<double>(state.iterations()) / k_accounts;
}

// The pacing's own cost per request, without a network: one account of 5 searches × 20
// auctions refreshed on a marketplace in memory, paced as the mode of pacing_of_mode says
// (the budget's plan included), against the same marketplace unpaced (-1).
void BM_PacingPerRefresh(benchmark::State& state) {
  Account account;
  for (int s = 0; s < k_searches; ++s) {
    const std::string search = "http://m/list/" + std::to_string(s);
    for (int i = 0; i < k_auctions; ++i) {
      Auction auction;
      auction.url = "http://m/market/item/" + std::to_string(s) + "-" + std::to_string(i);
      auction.timestamp = system_unix_seconds() + std::int64_t{2} * 24 * 3600;
      account.queries[search].auctions[auction.url] = auction;
    }
  }
  const Marketplace memory{[](const std::string&) {
                             ListingCheck check;
                             check.status = 200;
                             check.rows = 1;
                             check.listing = true;
                             return ListingFetch({}, check);
                           },
                           [](Auction&) { return PageAnswer{.status = 200}; }};
  const bool paced = state.range(0) >= 0;
  auto pacer = std::make_shared<MarketPacer>(pacing_of_mode(state.range(0)));
  const Marketplace market = paced ? paced_marketplace(memory, pacer) : memory;
  StoreMap accounts;
  accounts["user"].account = std::make_shared<const Account>(account);
  for (auto _ : state) {
    if (paced) pacer->plan_cycle(accounts);
    benchmark::DoNotOptimize(refresh_account(account, market));
  }
  state.counters["requests"] = k_searches * (1 + k_auctions);
}

void BM_UpdateCycle(benchmark::State& state) { update_cycle(state, false); }
void BM_UpdateCycleWithHistory(benchmark::State& state) { update_cycle(state, true); }

BENCHMARK(BM_UpdateCycle)
    ->Arg(1)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_UpdateCycleWithHistory)
    ->Arg(1)
    ->Arg(200)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_AlertsOfARefresh)->Arg(0)->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateCyclePacing)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_PacingPerRefresh)->Arg(-1)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateCycleWithAlerts)
    ->ArgNames({"accounts", "rules"})
    ->Args({200, -1})
    ->Args({200, 0})
    ->Args({200, 100})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace bidwatch

BENCHMARK_MAIN();
