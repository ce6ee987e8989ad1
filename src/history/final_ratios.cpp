/*
 * Learns from ended auctions how much a price grows between a given time left and the end, and
 * applies that to a running auction. read_final_ratios gathers the query's rows into one
 * EndedAuction each and passes them to final_ratios, which sorts the ratios of every bucket.
 * expected_price then picks the bucket for the time left and scales the current price by that
 * bucket's quartiles. Two orders carry the result: price_at searches price changes that must be
 * oldest first, and quantile reads ratios that must be ascending.
 */
#include "history/final_ratios.hpp"

#include <algorithm>
#include <iterator>
#include <limits>

namespace bidwatch {
namespace {

constexpr std::int64_t k_hour = std::int64_t{60} * 60;
constexpr std::int64_t k_day = 24 * k_hour;
constexpr std::int64_t k_unbounded = std::numeric_limits<std::int64_t>::max();

// The bounds must ascend, since time_left_bucket stops at the first one that fits. A position here
// is also the index into FinalRatios::by_bucket.
constexpr std::array<TimeLeftBucket, k_time_left_buckets> k_buckets = {{
    {k_hour, k_hour / 2},
    {6 * k_hour, 3 * k_hour},
    {k_day, 12 * k_hour},
    {3 * k_day, 2 * k_day},
    {k_unbounded, 5 * k_day},
}};

// The auctions through the index auction_sold, each with its price changes by the primary
// key of price_change, in order of auction and moment.
constexpr std::string_view k_ended_prices =
    "SELECT a.id, a.end_time, a.final_price, p.at, p.price FROM auction AS a "
    "JOIN price_change AS p ON p.auction = a.id "
    "WHERE a.account = ?1 AND a.search = ?2 AND a.final_price IS NOT NULL AND a.sold_at >= ?3 "
    "AND a.end_time IS NOT NULL ORDER BY a.id, p.at";

// The value at fraction `q` of the way through `sorted`, between the two nearest ranks.
double quantile(const std::vector<double>& sorted, double q) {
  // `sorted` must not be empty, or the size minus one wraps around. With 6 values and q = 0.25 the
  // position is 1.25, so the result lies a quarter of the way from the second value to the third.
  const double position = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(position);
  // At q = 1 `below` is already the last index; the clamp keeps `above` inside the vector.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double weight = position - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * weight;
}

// The last price of `auction` recorded at or before `moment`; no value before the first.
std::optional<double> price_at(const EndedAuction& auction, std::int64_t moment) {
  // Finds the first change strictly later than `moment`, so that one exactly at it still counts:
  // with changes at 100, 200 and 300 and the moment 200, this points at 300 and the price of 200
  // is returned.
  const auto after =
      std::upper_bound(auction.prices.begin(), auction.prices.end(), moment,
                       [](std::int64_t at, const std::pair<std::int64_t, double>& change) {
                         return at < change.first;
                       });
  if (after == auction.prices.begin()) return std::nullopt;
  return std::prev(after)->second;
}

}  // namespace

std::span<const TimeLeftBucket, k_time_left_buckets> time_left_buckets() { return k_buckets; }

std::size_t time_left_bucket(std::int64_t seconds_left) {
  // Bounds are inclusive: 3600 seconds left stay in bucket 0, 3601 go to bucket 1.
  std::size_t bucket = 0;
  while (bucket + 1 < k_buckets.size() && seconds_left > k_buckets[bucket].up_to) ++bucket;
  return bucket;
}

FinalRatios final_ratios(std::span<const EndedAuction> ended) {
  FinalRatios ratios;
  for (const EndedAuction& auction : ended) {
    if (auction.final_price <= 0.0) continue;
    for (std::size_t b = 0; b < k_buckets.size(); ++b) {
      // An auction that ended at 30 and stood at 20 twelve hours earlier adds 1.5 to the one-day
      // bucket. One whose first price was recorded four hours before its end adds ratios only to
      // the first two buckets.
      const auto price = price_at(auction, auction.end - k_buckets[b].read_at);
      if (price && *price > 0.0) ratios.by_bucket[b].push_back(auction.final_price / *price);
    }
  }
  for (auto& bucket : ratios.by_bucket) std::sort(bucket.begin(), bucket.end());
  return ratios;
}

std::optional<ExpectedPrice> expected_price(const FinalRatios& ratios, double price,
                                            std::int64_t seconds_left) {
  // Written as a negation so that a NaN price is turned away too.
  if (seconds_left <= 0 || !(price > 0.0)) return std::nullopt;
  const std::size_t bucket = time_left_bucket(seconds_left);
  const std::vector<double>& sorted = ratios.by_bucket[bucket];
  if (sorted.size() < k_min_expected_basis) return std::nullopt;
  // For a price of 20 and the ratios 1.0, 1.2, 1.3, 1.5 and 2.0, the quartiles are 1.2 and 1.5 and
  // the range is 24 to 30.
  return ExpectedPrice{price * quantile(sorted, 0.25), price * quantile(sorted, 0.75),
                       sorted.size(), bucket};
}

std::string_view final_ratios_query() { return k_ended_prices; }

Result<FinalRatios, std::string> read_final_ratios(Database& db, const std::string& account,
                                                   const std::string& search, std::int64_t since) {
  auto statement = db.prepare(k_ended_prices);
  if (!statement) return statement.error();
  statement->bind_all(account, search, since);
  std::vector<EndedAuction> ended;
  std::int64_t current = -1;
  for (;;) {
    const Statement::Step step = statement->step();
    if (step == Statement::Step::failed) return db.error_message();
    if (step == Statement::Step::done) break;
    const std::int64_t id = statement->integer(0);
    // Rows of one auction are adjacent because the query orders by id, so a new id starts a new
    // entry. An auction without price changes yields no row in the join and never appears here.
    if (ended.empty() || id != current) {
      current = id;
      ended.push_back(EndedAuction{statement->integer(1), statement->real(2), {}});
    }
    ended.back().prices.emplace_back(statement->integer(3), statement->real(4));
  }
  return final_ratios(ended);
}

}  // namespace bidwatch
