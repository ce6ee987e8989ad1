/*
 * Reads the stored history back for display and statistics. read_search_history combines the
 * latest listing check with sale statistics over two time windows, and read_auction_history finds
 * one auction's row and then its price changes by the row's id. Both return SQLite's message on a
 * failed step and treat a missing row as an empty value, not as an error. Nothing is kept between
 * calls; the column numbers in the code follow the order of the SELECT lists above it.
 */
#include "history/history_reads.hpp"

#include <algorithm>
#include <cmath>

namespace bidwatch {
namespace {

constexpr std::int64_t k_day = std::int64_t{24} * 60 * 60;

// Covered by the index auction_sold: no table row is read.
constexpr std::string_view k_sold_prices =
    "SELECT sold_at, final_price FROM auction WHERE account = ?1 AND search = ?2 "
    "AND final_price IS NOT NULL AND sold_at >= ?3";
constexpr std::string_view k_health =
    "SELECT checked, status, error, row_count, market_host, listing FROM search_check "
    "WHERE account = ?1 AND search = ?2";
// A NULL ?3 switches the search filter off. The same address can then match a row for each search
// that saw it, and the one with the latest last_seen is taken.
constexpr std::string_view k_auction =
    "SELECT id, url, description, first_seen, last_seen, end_time, final_price FROM auction "
    "WHERE account = ?1 AND url = ?2 AND (?3 IS NULL OR search = ?3) "
    "ORDER BY last_seen DESC LIMIT 1";
constexpr std::string_view k_prices =
    "SELECT at, price FROM price_change WHERE auction = ?1 ORDER BY at";

// The value at fraction `q` of the way through `sorted`, between the two nearest ranks.
double quantile(std::span<const double> sorted, double q) {
  // `sorted` must not be empty, or size() - 1 would wrap around. For 10, 20, 30, 40 and q = 0.25
  // the position is 0.75, so the result lies three quarters of the way from 10 to 20: 17.5.
  const double position = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(position));
  // Stays on the last element when `below` is already there, as with a single price.
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  const double weight = position - static_cast<double>(below);
  return sorted[below] + (sorted[above] - sorted[below]) * weight;
}

Result<std::optional<SearchHealth>, std::string> read_health(Database& db,
                                                             const std::string& account,
                                                             const std::string& search) {
  auto statement = db.prepare(k_health);
  if (!statement) return statement.error();
  const Statement::Step step = statement->bind_all(account, search).step();
  if (step == Statement::Step::failed) return db.error_message();
  // No row means that no check is stored for this search, which is an answer and not a failure.
  if (step == Statement::Step::done) return std::optional<SearchHealth>();
  SearchHealth health;
  health.checked = statement->integer(0);
  // NULL leaves the optional empty, so a missing status stays distinct from a status of 0.
  if (!statement->is_null(1)) health.status = statement->integer(1);
  if (!statement->is_null(2)) health.error = statement->text(2);
  health.rows = statement->integer(3);
  health.market_host = statement->integer(4) != 0;
  health.listing = statement->integer(5) != 0;
  return std::optional<SearchHealth>(std::move(health));
}

}  // namespace

SoldStats sold_stats(std::span<const double> sorted_prices) {
  // Keeps the empty case away from quantile, front and back, none of which can handle it.
  if (sorted_prices.empty()) return {};
  return {sorted_prices.size(),          quantile(sorted_prices, 0.5),
          quantile(sorted_prices, 0.25), quantile(sorted_prices, 0.75),
          sorted_prices.front(),         sorted_prices.back()};
}

std::string_view sold_prices_query() { return k_sold_prices; }

Result<SearchHistory, std::string> read_search_history(Database& db, const std::string& account,
                                                       const std::string& search,
                                                       std::int64_t now) {
  SearchHistory history;
  auto health = read_health(db, account, search);
  if (!health) return health.error();
  history.health = std::move(*health);

  auto statement = db.prepare(k_sold_prices);
  if (!statement) return statement.error();
  // The 30-day window lies inside the 90-day one, so a single query over the longer window fills
  // both lists.
  statement->bind_all(account, search, now - 90 * k_day);
  std::vector<double> last_90;
  std::vector<double> last_30;
  for (;;) {
    const Statement::Step step = statement->step();
    if (step == Statement::Step::failed) return db.error_message();
    if (step == Statement::Step::done) break;
    const double price = statement->real(1);
    last_90.push_back(price);
    // Both bounds are inclusive: a sale exactly 30 * 86400 seconds before `now` still counts as
    // recent.
    if (statement->integer(0) >= now - 30 * k_day) last_30.push_back(price);
  }
  // The query has no ORDER BY, and sold_stats takes ranks and extremes by position, so both lists
  // must be sorted first.
  std::sort(last_90.begin(), last_90.end());
  std::sort(last_30.begin(), last_30.end());
  history.sold_90 = sold_stats(last_90);
  history.sold_30 = sold_stats(last_30);
  return history;
}

Result<std::optional<AuctionHistory>, std::string> read_auction_history(
    Database& db, const std::string& account, const std::string& url,
    const std::optional<std::string>& search) {
  // `search` is bound as an optional; without a value it becomes the NULL that the query tests
  // for.
  auto auction = db.prepare(k_auction);
  if (!auction) return auction.error();
  const Statement::Step step = auction->bind_all(account, url, search).step();
  if (step == Statement::Step::failed) return db.error_message();
  if (step == Statement::Step::done) return std::optional<AuctionHistory>();
  AuctionHistory history;
  const std::int64_t id = auction->integer(0);
  history.url = auction->text(1);
  history.description = auction->text(2);
  history.first_seen = auction->integer(3);
  history.last_seen = auction->integer(4);
  // An unknown end or final price stays without a value, where reading the NULL as a number would
  // give 0.
  if (!auction->is_null(5)) history.end = auction->integer(5);
  if (!auction->is_null(6)) history.final_price = auction->real(6);
  // The row is gone after the reset, so each column is read before it. The id is the link to the
  // price rows.
  auction->reset();

  auto prices = db.prepare(k_prices);
  if (!prices) return prices.error();
  prices->bind_all(id);
  for (;;) {
    const Statement::Step next = prices->step();
    if (next == Statement::Step::failed) return db.error_message();
    if (next == Statement::Step::done) break;
    // The query orders by time, so appending keeps the oldest change first.
    history.prices.emplace_back(prices->integer(0), prices->real(1));
  }
  return std::optional<AuctionHistory>(std::move(history));
}

}  // namespace bidwatch
