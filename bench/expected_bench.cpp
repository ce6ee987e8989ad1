// The expected final prices of one search, as the searches route reads them: 500 auctions
// ended in the last 90 days with 20 price changes each and 50 running ones. One query reads
// the ended auctions with their price changes; the running ones are looked up in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "history/final_ratios.hpp"
#include "history/schema.hpp"

namespace bidwatch {
namespace {

constexpr std::int64_t k_now = 1'700'000'000;
constexpr std::int64_t k_hour = std::int64_t{60} * 60;
constexpr int k_ended = 500;
constexpr int k_changes = 20;
constexpr int k_running = 50;

std::filesystem::path fresh_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "expected-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

Database seeded(const std::filesystem::path& dir) {
  auto db = Database::open((dir / "bidwatch.db").string(), Database::Access::read_write);
  if (!db || !migrate(*db, history_migrations())) std::abort();
  std::string sql = "BEGIN;";
  for (int i = 1; i <= k_ended; ++i) {
    const std::int64_t end = k_now - i * k_hour * 4;
    const std::string id = std::to_string(i);
    sql +=
        "INSERT INTO auction (id, account, search, url, description, first_seen, last_seen, "
        "end_time, price, final_price, sold_at) VALUES (" +
        id + ", 'u', 'L', 'http://m/item/" + id + "', '', 0, 0, " + std::to_string(end) +
        ", 60, 60, " + std::to_string(end) + ");";
    for (int step = 0; step < k_changes; ++step) {
      sql += "INSERT INTO price_change (auction, at, price) VALUES (" + id + ", " +
             std::to_string(end - std::int64_t{k_changes - step} * 8 * k_hour) + ", " +
             std::to_string(10 + 2 * step) + ");";
    }
  }
  if (!db->run_script(sql + "COMMIT;")) std::abort();
  return std::move(db).value();
}

void BM_ExpectedPricesOfASearch(benchmark::State& state) {
  const std::filesystem::path dir = fresh_dir();
  Database db = seeded(dir);
  std::size_t ranges = 0;
  for (auto _ : state) {
    auto ratios = read_final_ratios(db, "u", "L", k_now - std::int64_t{90} * 24 * k_hour);
    if (!ratios) std::abort();
    for (int i = 0; i < k_running; ++i) {
      if (expected_price(*ratios, 25.0, std::int64_t{i + 1} * 3 * k_hour)) ++ranges;
    }
  }
  benchmark::DoNotOptimize(ranges);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ExpectedPricesOfASearch)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace bidwatch

BENCHMARK_MAIN();
