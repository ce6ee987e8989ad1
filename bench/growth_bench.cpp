// Fourteen simulated days of update cycles, one every 30 s, for 20 accounts × 5 searches
// against a marketplace held in memory where each search lists about 20 running auctions,
// each lasting 1 to 7 days, a new one appearing as another ends. Per simulated day: the
// marketplace requests per day and per cycle, the size of accounts.json (the indented file,
// written into memory) and the CPU time of a cycle (all accounts); for the defaults and for
// the polite settings (max_in_flight 4, ended once, schedule by_time_left, retention 3 days).
// A plain program: the clock is simulated, nothing waits. `growth_bench [days]` runs fewer.
// The defaults fetch every page every cycle whatever the moment, so their cycles are run
// every 5 minutes and each counts for the ten cycles of that time; the polite settings'
// cycles are each run.
//
// The accounts are shared out over a few threads, each with its own store, marketplace and
// paced marketplace (the accounts share no search), which meet once per simulated day.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "main/accounts_file.hpp"
#include "main/retention.hpp"
#include "main/store.hpp"
#include "query/account_refresh.hpp"
#include "query/paced_marketplace.hpp"
#include "query/scrape/price_time.hpp"

namespace bidwatch {
namespace {

constexpr int k_accounts = 20;
constexpr int k_searches = 5;  // per account, each its own listing
constexpr int k_running = 20;  // auctions a listing shows at any moment
constexpr std::int64_t k_day = std::int64_t{24} * 60 * 60;
constexpr std::int64_t k_cycle = 30;
constexpr std::int64_t k_cycles_per_day = k_day / k_cycle;
constexpr std::int64_t k_start = 1'767'225'600;  // 2026-01-01 00:00 UTC
constexpr int k_threads = 5;
constexpr const char* k_base = "http://marktplatz.example";

const char* const k_words[] = {"Schreibtisch", "Eiche", "massiv",  "Stühle",  "Küchenbuffet",
                               "Jugendstil",   "Grün",  "Öllampe", "Messing", "Größe"};

int g_days = 14;

// The CPU time of the calling thread, user and system, in nanoseconds.
std::int64_t thread_cpu_nanoseconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  auto micro = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
  return (micro(usage.ru_utime) + micro(usage.ru_stime)) * 1000;
}

std::string listing_url(int search) {
  return std::string(k_base) + "/market/list.php?q=" + k_words[search % 10] +
         "&seite=" + std::to_string(search);
}

// One place on a listing: the auctions that follow each other there, each appearing when
// the one before ends.
struct Lane {
  std::vector<Auction> auctions;  // as the listing shows them, in order of their end
  std::size_t current = 0;        // the one running at the simulated moment
};

// The listings of some searches and their auctions' pages, at a simulated moment that only
// moves forward. Used by one thread.
class SimulatedMarket {
 public:
  explicit SimulatedMarket(const std::vector<int>& searches) {
    for (int search : searches) {
      std::mt19937_64 random(static_cast<std::uint64_t>(search) + 11);
      std::uniform_int_distribution<std::int64_t> duration(k_day, 7 * k_day);
      std::vector<Lane>& lanes = listings_[listing_url(search)];
      lanes.resize(k_running);
      int id = search * 1000;
      for (Lane& lane : lanes) {
        // The first is under way at the start: it ends anywhere within its duration.
        std::int64_t end = k_start + std::uniform_int_distribution<std::int64_t>(
                                         k_cycle, duration(random))(random);
        for (;;) {
          lane.auctions.push_back(listed_auction(++id, end, random));
          if (end > k_start + g_days * k_day) break;  // runs past the last simulated moment
          end += duration(random);
        }
      }
    }
  }

  void set_now(std::int64_t now) { now_ = now; }
  [[nodiscard]] std::int64_t now() const { return now_; }
  [[nodiscard]] std::uint64_t requests() const { return requests_; }

  Marketplace marketplace() {
    return {[this](const std::string& url) { return listing(url); },
            [this](Auction& auction) { update(auction); }};
  }

 private:
  static Auction listed_auction(int id, std::int64_t end, std::mt19937_64& random) {
    Auction auction;
    auction.url = std::string(k_base) + "/market/item.php?id=" + std::to_string(id);
    for (int w = 0; w < 5; ++w) auction.desc += std::string(k_words[random() % 10]) + " ";
    auction.desc += "Nr. " + std::to_string(id);
    auction.price = static_cast<float>(random() % 10000) / 100.0f;
    auction.thumb = std::string(k_base) + "/market/pics/cache/" + std::to_string(id) + ".jpg";
    auction.timestamp = end;
    auction.gcal =
        calendar_link({end, std::chrono::seconds{3600}}, auction.desc, "http://www.google.com")
            .value_or("");
    return auction;
  }

  AuctionMap listing(const std::string& url) {
    ++requests_;
    AuctionMap shown;
    for (Lane& lane : listings_.at(url)) {
      while (lane.current < lane.auctions.size() && lane.auctions[lane.current].timestamp <= now_) {
        ++lane.current;
      }
      if (lane.current == lane.auctions.size()) continue;
      Auction auction = lane.auctions[lane.current];
      auction.remaining = auction.timestamp - now_;
      auction.price += static_cast<float>(k_day - std::min(k_day, auction.remaining)) / 3600.0f;
      shown.emplace(auction.url, std::move(auction));
    }
    return shown;
  }

  // The auction's own page: final once its end has passed, a bid more, the big picture.
  void update(Auction& auction) {
    ++requests_;
    auction.is_price_final = now_ > auction.timestamp;
    if (!auction.is_price_final) auction.price += 0.5f;
    const std::string_view id = std::string_view(auction.url).substr(auction.url.rfind('=') + 1);
    auction.thumb.assign(k_base).append("/market/pics/big/").append(id).append(".jpg");
  }

  std::unordered_map<std::string, std::vector<Lane>> listings_;
  std::int64_t now_ = k_start;
  std::uint64_t requests_ = 0;
};

struct Configuration {
  const char* name;
  PacingSettings pacing;
  RetentionSettings retention;
  int every = 1;  // one cycle run for this many, its requests counted that many times
};

// The accounts one thread refreshes, with all they use.
struct Shard {
  Shard(const std::vector<int>& accounts, const PacingSettings& pacing)
      : market(searches_of(accounts)),
        paced(paced_marketplace(market.marketplace(), pacing, [this] { return market.now(); })) {
    AccountMap map;
    for (int a : accounts) {
      Account& account = map["user" + std::to_string(a)];
      for (int s = 0; s < k_searches; ++s) account.queries[listing_url(a * k_searches + s)];
    }
    store.replace_all(std::move(map));
  }

  static std::vector<int> searches_of(const std::vector<int>& accounts) {
    std::vector<int> searches;
    for (int a : accounts) {
      for (int s = 0; s < k_searches; ++s) searches.push_back(a * k_searches + s);
    }
    return searches;
  }

  // One cycle as the daemon runs it: the retention pass, then every account refreshed.
  void run_cycle(std::int64_t now, const RetentionSettings& retention) {
    const std::int64_t before = thread_cpu_nanoseconds();
    market.set_now(now);
    remove_old_auctions(store, retention, now);
    const StoreSnapshot snapshot = store.snapshot();
    for (const auto& [name, stored] : *snapshot) {
      if (!store.try_begin_refresh(name)) continue;
      store.finish_refresh(name, refresh_account(*stored.account, paced), stored.generation);
    }
    cpu_nanoseconds += thread_cpu_nanoseconds() - before;
  }

  SimulatedMarket market;
  Marketplace paced;
  AccountStore store;
  std::int64_t cpu_nanoseconds = 0;
};

// Every cycle of the simulated days under `configuration`, one line per day.
void simulate(const Configuration& configuration) {
  std::vector<std::unique_ptr<Shard>> shards;
  for (int t = 0; t < k_threads; ++t) {
    std::vector<int> accounts;
    for (int a = t; a < k_accounts; a += k_threads) accounts.push_back(a);
    shards.push_back(std::make_unique<Shard>(accounts, configuration.pacing));
  }
  std::printf("\n%s\n%4s %14s %14s %12s %10s %14s\n", configuration.name, "day", "requests/day",
              "requests/cycle", "file bytes", "auctions", "cpu ms/cycle");

  int day = 0;
  std::uint64_t requests_before = 0;
  // When every thread has run the day's cycles: the day's line, from all stores at once.
  auto day_done = [&]() noexcept {
    ++day;
    StoreMap all;
    std::uint64_t requests = 0;
    std::int64_t cpu = 0;
    for (auto& shard : shards) {
      const StoreSnapshot snapshot = shard->store.snapshot();
      for (const auto& [name, stored] : *snapshot) all.emplace(name, stored);
      requests += shard->market.requests();
      cpu += std::exchange(shard->cpu_nanoseconds, 0);
    }
    std::size_t auctions = 0;
    for (const auto& [name, stored] : all) {
      for (const auto& [url, query] : stored.account->queries) auctions += query.auctions.size();
    }
    const std::uint64_t per_day =
        (requests - requests_before) * static_cast<std::uint64_t>(configuration.every);
    std::printf("%4d %14" PRIu64 " %14.1f %12zu %10zu %14.2f\n", day, per_day,
                static_cast<double>(per_day) / k_cycles_per_day, encode_accounts_file(all).size(),
                auctions, static_cast<double>(cpu) * configuration.every / 1e6 / k_cycles_per_day);
    std::fflush(stdout);
    requests_before = requests;
  };
  std::barrier sync(k_threads, day_done);

  std::vector<std::thread> threads;
  for (auto& shard : shards) {
    threads.emplace_back([&, &s = *shard] {
      for (std::int64_t cycle = 0; cycle < g_days * k_cycles_per_day; ++cycle) {
        if (cycle % configuration.every == 0) {
          s.run_cycle(k_start + cycle * k_cycle, configuration.retention);
        }
        if ((cycle + 1) % k_cycles_per_day == 0) sync.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace bidwatch

int main(int argc, char** argv) {
  using namespace bidwatch;
  if (argc > 1) g_days = std::clamp(std::atoi(argv[1]), 1, 14);
  std::printf(
      "%d accounts x %d searches, ~%d running auctions per listing lasting 1-7 days, a "
      "cycle every %" PRId64 " s for %d simulated days\n",
      k_accounts, k_searches, k_running, k_cycle, g_days);
  simulate({"defaults", {}, {}, 10});
  simulate(
      {"polite: max_in_flight 4, ended once, schedule by_time_left, ended_after_days 3",
       {.max_in_flight = 4, .ended = EndedFetch::once, .schedule = FetchSchedule::by_time_left},
       {3}});
  return 0;
}
