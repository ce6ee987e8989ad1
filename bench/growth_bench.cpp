// Fourteen simulated days of update cycles, one every 30 s, for 20 accounts × 5 searches
// against a marketplace held in memory where each search lists about 20 running auctions,
// each lasting 1 to 7 days and drawing a bid every hour of its last day, a new one appearing
// as another ends. Per simulated day: the marketplace requests per day and per cycle, the
// size of accounts.json (the indented file, written into memory), the CPU time of a cycle
// (all accounts) and the size of the history database (bidwatch.db and its write-ahead log,
// in a temporary directory); for the defaults, for the polite settings (max_in_flight 4,
// ended once, schedule by_time_left, retention 3 days) and for those with the history
// pruned (history_days 2, sold_days 5: over 14 days the file has to stop growing).
// A plain program: the clock is simulated, nothing waits. `growth_bench [days [cycles
// [history_days [sold_days]]]]` runs fewer days, records one cycle in `cycles` (1: each), or
// prunes the history of the third run at other days (0: kept for ever).
// The defaults fetch every page every cycle whatever the moment, so their cycles are run
// every 5 minutes and each counts for the ten cycles of that time; the polite settings'
// cycles are each run. One cycle an hour is recorded in the history (k_recorded_every); the
// CPU time per day is of the cycles not recorded, a run's last line tells the recorded ones.
//
// The accounts are shared out over a few threads, each with its own store, marketplace and
// paced marketplace (the accounts share no search), which meet once per simulated day.
// Not the Service on purpose: its cycle writes accounts.json every time, starts a thread per
// account and records every cycle, which over the 40,000 cycles simulated would take many
// times the run's minute. Each shard runs the daemon's cycle by hand (the retention pass,
// then each account through paced_marketplace and, when recorded, the history's refresh) on
// the simulated marketplace and clock; with no network, the kept connections and the alerts
// play no part.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "app/settings.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/paced_marketplace.hpp"
#include "cycle/retention.hpp"
#include "history/side_store.hpp"
#include "scrape/price_time.hpp"
#include "store/accounts_file.hpp"
#include "store/store.hpp"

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
constexpr std::int64_t k_last_minutes = 5 * 60;  // an auction's last minutes, for the budget
constexpr const char* k_base = "http://marktplatz.example";
// One cycle an hour is recorded in the history: the writer's share of every cycle would
// take the run many minutes. An auction's price changes at most once an hour, so the
// database gets the same rows (a price's moment up to an hour late), within about 1 % of
// its size.
constexpr int k_recorded_every = 120;

const char* const k_words[] = {"Schreibtisch", "Eiche", "massiv",  "Stühle",  "Küchenbuffet",
                               "Jugendstil",   "Grün",  "Öllampe", "Messing", "Größe"};

int g_days = 14;
int g_recorded_every = k_recorded_every;
unsigned g_history_days = 2;
unsigned g_sold_days = 5;

// The simulated moment of the cycle the calling thread runs: the history's clock for the
// observations of its refreshes. Other threads (the history's writer, which prunes by it)
// read the latest moment any shard has reached.
thread_local std::int64_t t_simulated_now = 0;
std::atomic<std::int64_t> g_latest_simulated{k_start};

std::int64_t simulated_now() {
  return t_simulated_now != 0 ? t_simulated_now : g_latest_simulated.load();
}

void set_simulated_now(std::int64_t now) {
  t_simulated_now = now;
  std::int64_t latest = g_latest_simulated.load();
  while (latest < now && !g_latest_simulated.compare_exchange_weak(latest, now)) {
  }
}

// The CPU time, user and system, in nanoseconds, of `who`: RUSAGE_THREAD for the calling
// thread, RUSAGE_SELF for the whole process.
std::int64_t cpu_nanoseconds(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto micro = [](const timeval& t) { return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_usec; };
  return (micro(usage.ru_utime) + micro(usage.ru_stime)) * 1000;
}
std::int64_t thread_cpu_nanoseconds() { return cpu_nanoseconds(RUSAGE_THREAD); }
std::int64_t process_cpu_nanoseconds() { return cpu_nanoseconds(RUSAGE_SELF); }

// The bytes the process has written so far (to files, mostly the history's); 0 when the
// system does not tell.
std::uint64_t bytes_written() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return 0;
}

// A directory of its own under the system's temporary one, removed with what it holds.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "bidwatch-growth-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  [[nodiscard]] std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The bytes of the history database on disk: the file and its write-ahead log.
std::uintmax_t database_bytes(const std::string& path) {
  std::uintmax_t bytes = 0;
  for (const std::string& file : {path, path + "-wal"}) {
    std::error_code missing;
    const std::uintmax_t size = std::filesystem::file_size(file, missing);
    if (!missing) bytes += size;
  }
  return bytes;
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

  // Of the auctions listed that ended after the first 5 minutes and by now: how many, and
  // how many had their own page fetched in their last 5 minutes.
  [[nodiscard]] std::pair<std::size_t, std::size_t> ended_and_seen_ending() const {
    std::pair<std::size_t, std::size_t> counts{0, 0};
    for (const auto& [url, end] : listed_ends_) {
      if (end <= k_start + k_last_minutes || end > now_) continue;
      ++counts.first;
      if (fetched_in_last_minutes_.contains(url)) ++counts.second;
    }
    return counts;
  }
  [[nodiscard]] std::int64_t now() const { return now_; }
  [[nodiscard]] std::uint64_t requests() const { return requests_; }

  Marketplace marketplace() {
    return {[this](const std::string& url) { return listing(url); },
            [this](Auction& auction) {
              update(auction);
              return PageAnswer{};
            }};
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
      // A bid of 1 every hour of the last day.
      const std::int64_t bids = (k_day - std::min(k_day, auction.remaining)) / 3600;
      auction.price += static_cast<float>(bids);
      listed_ends_.emplace(auction.url, auction.timestamp);
      shown.emplace(auction.url, std::move(auction));
    }
    return shown;
  }

  // The auction's own page: the price the listing shows, final once its end has passed,
  // and the big picture.
  void update(Auction& auction) {
    ++requests_;
    const std::int64_t left = auction.timestamp - now_;
    if (left >= 0 && left <= k_last_minutes) fetched_in_last_minutes_.insert(auction.url);
    auction.is_price_final = now_ > auction.timestamp;
    const std::string_view id = std::string_view(auction.url).substr(auction.url.rfind('=') + 1);
    auction.thumb.assign(k_base).append("/market/pics/big/").append(id).append(".jpg");
  }

  std::unordered_map<std::string, std::vector<Lane>> listings_;
  std::int64_t now_ = k_start;
  std::uint64_t requests_ = 0;
  std::unordered_map<std::string, std::int64_t> listed_ends_;  // every auction listed, its end
  std::unordered_set<std::string> fetched_in_last_minutes_;    // own page fetched then
};

struct Configuration {
  const char* name;
  PacingSettings pacing;
  RetentionSettings retention;
  int every = 1;  // one cycle run for this many, its requests counted that many times
};

// How long a flush of the history may take before the run says it fell behind.
constexpr std::chrono::minutes k_flush_limit{5};

// A cycle's CPU time in nanoseconds, and how many cycles that is.
struct CycleTime {
  std::int64_t nanoseconds = 0;
  std::int64_t cycles = 0;

  void add(std::int64_t cycle_nanoseconds) {
    nanoseconds += cycle_nanoseconds;
    ++cycles;
  }
  CycleTime& operator+=(const CycleTime& other) {
    nanoseconds += other.nanoseconds;
    cycles += other.cycles;
    return *this;
  }
  // Milliseconds per cycle, "-" for no cycle.
  [[nodiscard]] std::string milliseconds() const {
    if (cycles == 0) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f",
                  static_cast<double>(nanoseconds) / 1e6 / static_cast<double>(cycles));
    return text;
  }
};

// The accounts one thread refreshes, with all they use.
struct Shard {
  Shard(const std::vector<int>& accounts, const PacingSettings& pacing, SideStore* recorder)
      : market(searches_of(accounts)),
        pacer(std::make_shared<MarketPacer>(pacing, [this] { return market.now(); })),
        paced(paced_marketplace(market.marketplace(), pacer)),
        history(recorder) {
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

  // One cycle as the daemon runs it: the retention pass, then every account refreshed,
  // through the history when `recorded`.
  void run_cycle(std::int64_t now, const RetentionSettings& retention, bool recorded) {
    const std::int64_t before = thread_cpu_nanoseconds();
    market.set_now(now);
    set_simulated_now(now);
    remove_old_auctions(store, retention, now);
    const StoreSnapshot snapshot = store.snapshot();
    pacer->plan_cycle(*snapshot);
    for (const auto& [name, stored] : *snapshot) {
      if (!store.try_begin_refresh(name)) continue;
      Account refreshed = recorded ? history->refresh(name, *stored.account, paced)
                                   : refresh_account(*stored.account, paced);
      store.finish_refresh(name, std::move(refreshed), stored.generation);
    }
    (recorded ? recorded_time : plain_time).add(thread_cpu_nanoseconds() - before);
    // The daemon's writer has the 30 s until the next cycle; here nothing waits, so a
    // recorded cycle waits for the writer, and its queue never fills.
    if (recorded && !history->flush(k_flush_limit)) {
      std::printf("the history's writer fell behind\n");
    }
  }

  SimulatedMarket market;
  std::shared_ptr<MarketPacer> pacer;
  Marketplace paced;
  SideStore* history;
  AccountStore store;
  CycleTime plain_time;     // of the cycles not recorded, since the last day's line
  CycleTime recorded_time;  // and of those recorded
};

// The history database of a run, in a temporary directory of its own.
struct RunHistory {
  TemporaryDirectory directory;
  std::string path = directory.file(k_history_file);
  std::unique_ptr<SideStore> store;
};

std::unique_ptr<RunHistory> open_history(const RetentionSettings& retention) {
  g_latest_simulated = k_start;
  auto history = std::make_unique<RunHistory>();
  auto opened = SideStore::open(history->path, simulated_now, retention);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    history.reset();  // the directory goes
    std::exit(1);
  }
  history->store = std::move(opened).value();
  return history;
}

// The accounts shared out over k_threads shards.
// A request budget is shared out too: each shard gets its part of it.
std::vector<std::unique_ptr<Shard>> make_shards(PacingSettings pacing, SideStore* history) {
  pacing.requests_per_minute = (pacing.requests_per_minute + k_threads - 1) / k_threads;
  std::vector<std::unique_ptr<Shard>> shards;
  for (int t = 0; t < k_threads; ++t) {
    std::vector<int> accounts;
    for (int a = t; a < k_accounts; a += k_threads) accounts.push_back(a);
    shards.push_back(std::make_unique<Shard>(accounts, pacing, history));
  }
  return shards;
}

// The line of what a run's recorded cycles cost beside those not recorded: in the cycle,
// in the rest of the process (the history's writer) and in bytes written, per cycle.
void print_history_costs(const CycleTime& recorded, const CycleTime& plain,
                         std::int64_t writer_nanoseconds, std::uint64_t written, int recorded_every,
                         const SideStore& history) {
  const auto cycles = static_cast<double>(recorded.cycles);
  std::printf("history: %" PRId64
              " cycles recorded, one in %d: cpu ms/cycle %s in the cycle and "
              "%.2f in the history's writer, %.2f MB written; %s in a cycle not recorded; "
              "refreshes whose observations were left out: %" PRIu64 "\n",
              recorded.cycles, recorded_every, recorded.milliseconds().c_str(),
              static_cast<double>(writer_nanoseconds) / 1e6 / cycles,
              static_cast<double>(written) / 1e6 / cycles, plain.milliseconds().c_str(),
              history.writer().refreshes_left_out());
}

// Every cycle of the simulated days under `configuration`, one line per day, one cycle in
// g_recorded_every (rounded up to one that is run) recorded in a history of the run's own;
// then a line of what a recorded cycle costs.
void simulate(const Configuration& configuration) {
  const int recorded_every =
      (g_recorded_every + configuration.every - 1) / configuration.every * configuration.every;
  const std::unique_ptr<RunHistory> history = open_history(configuration.retention);
  SideStore* recorder = history->store.get();
  const std::vector<std::unique_ptr<Shard>> shards = make_shards(configuration.pacing, recorder);
  std::printf("\n%s\n%4s %14s %14s %12s %10s %14s %12s %16s\n", configuration.name, "day",
              "requests/day", "requests/cycle", "file bytes", "auctions", "cpu ms/cycle",
              "db bytes", "ended, in last 5m");

  int day = 0;
  std::uint64_t requests_before = 0;
  CycleTime plain_total;
  CycleTime recorded_total;
  std::int64_t writer_nanoseconds = 0;  // the process's CPU time beside the cycles and lines
  std::int64_t process_before = process_cpu_nanoseconds();
  const std::uint64_t written_before = bytes_written();
  // When every thread has run the day's cycles: the day's line, from all stores at once.
  auto day_done = [&]() noexcept {
    ++day;
    if (!recorder->flush(k_flush_limit)) {
      std::printf("the history's writer fell behind\n");
    }
    const std::int64_t process = process_cpu_nanoseconds();
    StoreMap all;
    std::uint64_t requests = 0;
    CycleTime plain;
    CycleTime recorded;
    std::size_t ended = 0;
    std::size_t seen_ending = 0;
    for (const auto& shard : shards) {
      const StoreSnapshot snapshot = shard->store.snapshot();
      for (const auto& [name, stored] : *snapshot) all.emplace(name, stored);
      requests += shard->market.requests();
      const auto [shard_ended, shard_seen] = shard->market.ended_and_seen_ending();
      ended += shard_ended;
      seen_ending += shard_seen;
      // Every shard runs the same cycles: together they are one cycle of the daemon.
      plain.nanoseconds += shard->plain_time.nanoseconds;
      plain.cycles = std::exchange(shard->plain_time, {}).cycles;
      recorded.nanoseconds += shard->recorded_time.nanoseconds;
      recorded.cycles = std::exchange(shard->recorded_time, {}).cycles;
    }
    plain_total += plain;
    recorded_total += recorded;
    writer_nanoseconds += process - process_before - plain.nanoseconds - recorded.nanoseconds;
    std::size_t auctions = 0;
    for (const auto& [name, stored] : all) {
      for (const auto& [url, query] : stored.account->queries) auctions += query.auctions.size();
    }
    const std::uint64_t per_day =
        (requests - requests_before) * static_cast<std::uint64_t>(configuration.every);
    // The cycles' CPU time is of those not recorded: the cycle without the history.
    std::printf(
        "%4d %14" PRIu64 " %14.1f %12zu %10zu %14s %12ju %8zu %6.1f%%\n", day, per_day,
        static_cast<double>(per_day) / k_cycles_per_day, encode_accounts_file(all).size(), auctions,
        plain.milliseconds().c_str(), database_bytes(history->path), ended,
        ended == 0 ? 100.0 : 100.0 * static_cast<double>(seen_ending) / static_cast<double>(ended));
    std::fflush(stdout);
    requests_before = requests;
    process_before = process_cpu_nanoseconds();
  };
  std::barrier sync(k_threads, day_done);

  std::vector<std::thread> threads;
  for (const auto& shard : shards) {
    threads.emplace_back([&, &s = *shard] {
      for (std::int64_t cycle = 0; cycle < g_days * k_cycles_per_day; ++cycle) {
        if (cycle % configuration.every == 0) {
          const bool recorded = cycle % recorded_every == 0;
          s.run_cycle(k_start + cycle * k_cycle, configuration.retention, recorded);
        }
        if ((cycle + 1) % k_cycles_per_day == 0) sync.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  print_history_costs(recorded_total, plain_total, writer_nanoseconds,
                      bytes_written() - written_before, recorded_every, *recorder);
  if (prunes_history(configuration.retention)) {
    std::printf("history pruned once a simulated hour, in %" PRIu64 " transactions\n",
                recorder->writer().prune_transactions());
  }
  (void)recorder->close(k_flush_limit);
}

}  // namespace
}  // namespace bidwatch

int main(int argc, char** argv) {
  using namespace bidwatch;
  if (argc > 1) g_days = std::clamp(std::atoi(argv[1]), 1, 14);
  if (argc > 2) g_recorded_every = std::clamp(std::atoi(argv[2]), 1, int{k_cycles_per_day});
  if (argc > 3) g_history_days = static_cast<unsigned>(std::clamp(std::atoi(argv[3]), 0, 36500));
  if (argc > 4) g_sold_days = static_cast<unsigned>(std::clamp(std::atoi(argv[4]), 0, 36500));
  std::printf(
      "%d accounts x %d searches, ~%d running auctions per listing lasting 1-7 days, a "
      "cycle every %" PRId64 " s for %d simulated days\n",
      k_accounts, k_searches, k_running, k_cycle, g_days);
  simulate({"defaults", {}, {}, 10});
  const PacingSettings polite{
      .max_in_flight = 4, .ended = EndedFetch::once, .schedule = FetchSchedule::by_time_left};
  simulate({"polite: max_in_flight 4, ended once, schedule by_time_left, ended_after_days 3",
            polite,
            {.ended_after_days = 3}});
  Settings preset;
  apply_pacing_preset(preset, PacingPreset::polite);
  simulate(
      {"the polite preset: the above, back_off, requests_per_minute 60 (a fifth a shard), "
       "ended_after_days 7, history_days 30, sold_days 90",
       preset.pacing, preset.retention});
  const std::string pruned = "polite, the history pruned: history_days " +
                             std::to_string(g_history_days) + ", sold_days " +
                             std::to_string(g_sold_days);
  simulate({pruned.c_str(),
            polite,
            {.ended_after_days = 3, .history_days = g_history_days, .sold_days = g_sold_days}});
  return 0;
}
