// One update cycle of 200 accounts (and of one, for comparison) × 5 searches × 20 auctions against
// a fake marketplace that takes 50 ms per response: how long until every refresh has landed, beside
// the ideal (the slowest account's requests one after the other), with the peak number of threads
// and the resident memory. The same with the history on (a fresh bidwatch.db, every auction a new
// row): until every refresh has landed and the writer has written what they saw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "history/recorded_refresh.hpp"
#include "history/side_store.hpp"
#include "main/store.hpp"
#include "main/update_daemon.hpp"
#include "query/net/http_fetch.hpp"
#include "query/scrape/market_settings.hpp"
#include "support/fake_market.hpp"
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

// A field of /proc/self/status in kB or as a count.
long proc_status(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Arg: the number of accounts.
void update_cycle(benchmark::State& state, bool history) {
  const auto k_accounts = static_cast<int>(state.range(0));
  init_http_client();
  test::FakeMarket market;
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
  const MarketSettings settings{market.base(), "http://calendar.example"};

  for (auto _ : state) {
    AccountStore store;
    AccountMap accounts;
    for (int a = 0; a < k_accounts; ++a) {
      Account& account = accounts["user" + std::to_string(a)];
      for (int s = 0; s < k_searches; ++s) {
        account.queries[market.url("/list/" + std::to_string(a) + "-" + std::to_string(s))];
      }
    }
    store.replace_all(std::move(accounts));
    test::TempDir dir;
    std::unique_ptr<SideStore> recorded;
    if (history) {
      auto opened = SideStore::open(dir.file("bidwatch.db"));
      if (!opened) {
        state.SkipWithError(opened.error().c_str());
        return;
      }
      recorded = std::move(opened).value();
    }
    UpdateDaemon daemon(store, dir.file("accounts.json"), 0ms,
                        recorded ? recorded_refresh(live_marketplace(settings), *recorded)
                                 : live_refresh(settings));

    auto start = std::chrono::steady_clock::now();
    daemon.run_cycle();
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
    for (const auto& [name, stored] : *store.snapshot()) {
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

}  // namespace
}  // namespace bidwatch

BENCHMARK_MAIN();
