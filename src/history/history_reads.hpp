#pragma once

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

// Final prices of ended auctions: how many, their median, quartiles and range. The values
// are meaningless when `count` is 0.
struct SoldStats {
  std::size_t count = 0;
  double median = 0.0;
  double p25 = 0.0;
  double p75 = 0.0;
  double min = 0.0;
  double max = 0.0;

  bool operator==(const SoldStats&) const = default;
};

// The statistics of `sorted_prices` (ascending). Quartiles interpolate linearly between the
// two nearest ranks, so the median of an even count is the mean of the middle two.
[[nodiscard]] SoldStats sold_stats(std::span<const double> sorted_prices);

// The last check of a search's listing page.
struct SearchHealth {
  std::int64_t checked = 0;
  std::optional<std::int64_t> status;
  std::optional<std::string> error;
  std::int64_t rows = 0;
  bool market_host = false;
  bool listing = false;
};

// What the history knows of one search of an account.
struct SearchHistory {
  std::optional<SearchHealth> health;  // none before its first check
  SoldStats sold_30;                   // auctions sold in the last 30 days
  SoldStats sold_90;                   // in the last 90 days
};

// What the history knows of one auction.
struct AuctionHistory {
  std::string url;
  std::string description;
  std::int64_t first_seen = 0;
  std::int64_t last_seen = 0;
  std::optional<std::int64_t> end;
  std::optional<double> final_price;
  std::vector<std::pair<std::int64_t, double>> prices;  // each change, oldest first
};

// The history of `search` of `account` at `now` (Unix seconds); the error is SQLite's.
[[nodiscard]] Result<SearchHistory, std::string> read_search_history(Database& db,
                                                                     const std::string& account,
                                                                     const std::string& search,
                                                                     std::int64_t now);

// The history of the auction at `url` of `account`: of `search` when given, otherwise of
// the search that saw it last; no value when it was never seen.
[[nodiscard]] Result<std::optional<AuctionHistory>, std::string> read_auction_history(
    Database& db, const std::string& account, const std::string& url,
    const std::optional<std::string>& search);

// The query the sold statistics read (parameters: account, search, earliest sale time),
// for a look at its plan.
[[nodiscard]] std::string_view sold_prices_query();

}  // namespace bidwatch
