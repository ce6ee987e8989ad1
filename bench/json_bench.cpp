// Reading and writing a large accounts file, the start-up read of one from disk, and the
// cost of a store snapshot.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>

#include "records/json_reader.hpp"
#include "records/json_writer.hpp"
#include "store/accounts_file.hpp"
#include "store/store.hpp"

namespace bidwatch {
namespace {

const char* const k_words[] = {"Schreibtisch", "Eiche", "massiv",  "Stühle",  "Küchenbuffet",
                               "Jugendstil",   "Grün",  "Öllampe", "Messing", "Größe"};

// `accounts` × 10 searches × `per_query` auctions with German descriptions and prices.
AccountMap generate_accounts(int accounts, int per_query) {
  std::mt19937 random(7);
  AccountMap map;
  for (int a = 0; a < accounts; ++a) {
    Account account;
    for (const char* word : k_words) {
      Query& query = account.queries["http://marktplatz.example/liste?suche=" + std::string(word) +
                                     "&seite=" + std::to_string(a)];
      for (int i = 0; i < per_query; ++i) {
        Auction auction;
        auction.url = "http://marktplatz.example/market/item/" + std::to_string(random());
        for (int w = 0; w < 6; ++w) auction.desc += std::string(k_words[random() % 10]) + " ";
        auction.desc += "– 120 € VB";
        auction.price = static_cast<float>(random() % 100000) / 100.0f;
        auction.thumb =
            "http://marktplatz.example/market/pics/cache/" + std::to_string(random()) + ".jpg";
        auction.remaining = static_cast<std::int64_t>(random() % 600000);
        auction.timestamp = 1'766'000'000 + auction.remaining;
        auction.gcal =
            "http://www.google.com/calendar/event?action=TEMPLATE&dates=20261220T143000/"
            "20261220T143000&text=Schreibtisch+Eiche+massiv&location=&details=";
        query.auctions.emplace(auction.url, std::move(auction));
      }
    }
    map.emplace("nutzer" + std::to_string(a), std::move(account));
  }
  return map;
}

const AccountMap& large_tree() {
  static const AccountMap tree = generate_accounts(100, 100);  // 100,000 auctions
  return tree;
}

void BM_ReadAccountsFile(benchmark::State& state) {
  const std::string text = to_json(large_tree(), JsonLayout::indented);
  for (auto _ : state) {
    auto accounts = read_account_map(text);
    benchmark::DoNotOptimize(accounts);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
  state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_ReadAccountsFile)->Unit(benchmark::kMillisecond);

// A fresh directory under the system's temporary one, removed with the object.
class BenchDirectory {
 public:
  BenchDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bidwatch-bench-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~BenchDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  BenchDirectory(const BenchDirectory&) = delete;
  BenchDirectory& operator=(const BenchDirectory&) = delete;
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// read_accounts_file() of the 100,000 auctions as the service writes them, from the page
// cache: what start-up spends before the first cycle, the decode of the text included.
void BM_StartupRead(benchmark::State& state) {
  BenchDirectory dir;
  const std::string path = dir.file(k_accounts_file);
  AccountStore store;
  store.replace_all(large_tree());
  if (Status written = write_accounts_file(*store.snapshot(), path); !written) {
    state.SkipWithError(written.message().c_str());
    return;
  }
  const auto bytes = static_cast<std::int64_t>(std::filesystem::file_size(path));
  for (auto _ : state) {
    auto accounts = read_accounts_file(path);
    if (!accounts) {
      state.SkipWithError(accounts.error().report.c_str());
      return;
    }
    benchmark::DoNotOptimize(accounts);
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_StartupRead)->Unit(benchmark::kMillisecond);

void BM_WriteAccountsFileIndented(benchmark::State& state) {
  AccountStore store;
  store.replace_all(large_tree());
  StoreSnapshot snapshot = store.snapshot();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = encode_accounts_file(*snapshot);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteAccountsFileIndented)->Unit(benchmark::kMillisecond);

// Arg: auctions per search, 100 accounts × 10 searches each; 10 or 100,000 auctions in all
// when the store holds 1 account with 1 auction per search, or 100 with 100 per search.
void BM_StoreSnapshot(benchmark::State& state) {
  AccountStore store;
  bool large = state.range(0) != 0;
  store.replace_all(large ? large_tree() : generate_accounts(1, 1));
  std::size_t auctions = 0;
  const StoreSnapshot counted = store.snapshot();  // held for the loop: it owns the map
  for (const auto& [name, stored] : *counted) {
    for (const auto& [url, query] : stored.account->queries) auctions += query.auctions.size();
  }
  for (auto _ : state) {
    StoreSnapshot snapshot = store.snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
  state.counters["auctions"] = static_cast<double>(auctions);
}
BENCHMARK(BM_StoreSnapshot)->Arg(0)->Arg(1);

}  // namespace
}  // namespace bidwatch

BENCHMARK_MAIN();
