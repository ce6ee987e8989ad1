#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/sqlite.hpp"

namespace bidwatch {

// How far a price still rises before an auction ends, learnt from the ended auctions of the
// same search: for each stretch of time left, the ratios of their final prices to the prices
// they had with that much time left.

// The stretches of time left, each with the time left its ratios are read at (about its
// middle, so that an auction anywhere in it is compared with a price from the same part of
// an auction's life): up to an hour (at 30 minutes), 6 hours (3 h), a day (12 h), 3 days
// (2 days) and more (5 days).
struct TimeLeftBucket {
  std::int64_t up_to = 0;    // seconds left, inclusive; the last has no bound
  std::int64_t read_at = 0;  // seconds left the ended auctions' prices are taken at
};
inline constexpr std::size_t k_time_left_buckets = 5;
[[nodiscard]] std::span<const TimeLeftBucket, k_time_left_buckets> time_left_buckets();

// The bucket of `seconds_left` (> 0).
[[nodiscard]] std::size_t time_left_bucket(std::int64_t seconds_left);

// An expected range shows only with this many ended auctions giving a ratio for its bucket.
inline constexpr std::size_t k_min_expected_basis = 5;

// One ended auction: its end moment, its final price and each price change (moment, price),
// oldest first.
struct EndedAuction {
  std::int64_t end = 0;
  double final_price = 0.0;
  std::vector<std::pair<std::int64_t, double>> prices;
};

// The ratios of one search, per bucket, ascending.
struct FinalRatios {
  std::array<std::vector<double>, k_time_left_buckets> by_bucket{};
};

// The ratios of `ended`: an auction gives one for a bucket when a positive price was
// recorded at or before `end − read_at` (the last such one counts).
[[nodiscard]] FinalRatios final_ratios(std::span<const EndedAuction> ended);

// The range a running auction at `price` with `seconds_left` is expected to end in.
struct ExpectedPrice {
  double low = 0.0;        // price × the 25th percentile of the bucket's ratios
  double high = 0.0;       // price × the 75th percentile
  std::size_t basis = 0;   // how many ended auctions gave a ratio
  std::size_t bucket = 0;  // the index in time_left_buckets()

  bool operator==(const ExpectedPrice&) const = default;
};

// No value for an auction that ended or has no positive price, or when fewer than
// k_min_expected_basis ratios back its bucket.
[[nodiscard]] std::optional<ExpectedPrice> expected_price(const FinalRatios& ratios, double price,
                                                          std::int64_t seconds_left);

// The ratios of the auctions of `search` of `account` sold since `since` (Unix seconds),
// read in one query; the error is SQLite's.
[[nodiscard]] Result<FinalRatios, std::string> read_final_ratios(Database& db,
                                                                 const std::string& account,
                                                                 const std::string& search,
                                                                 std::int64_t since);

// That query (parameters: account, search, earliest sale time), for a look at its plan.
[[nodiscard]] std::string_view final_ratios_query();

}  // namespace bidwatch
