/*
 * Builds one account's summary of a span from three reads that fill the same AccountDay in turn:
 * new auctions, price changes, ended auctions. Each read starts only if the one before it
 * succeeded, and a failure returns its message instead of the partly filled day. The span includes
 * `since` and excludes `until`. An auction found by several searches has a row for each, so the
 * two auction queries group by url, while read_changes drops repeats with a set.
 */
#include "history/account_day.hpp"

#include <cmath>
#include <set>
#include <utility>

namespace bidwatch {
namespace {

// The index auction_url (account, url) gives each auction once, its first sighting first.
constexpr std::string_view k_new_auctions =
    "SELECT url, description, price FROM auction WHERE account = ?1 GROUP BY url "
    "HAVING min(first_seen) >= ?2 AND min(first_seen) < ?3 ORDER BY min(first_seen), url";
// Each change with the price before it; the first price of an auction has none and is no
// change.
constexpr std::string_view k_price_changes =
    "SELECT a.url, a.description, p.at, p.price, "
    "(SELECT q.price FROM price_change AS q WHERE q.auction = p.auction AND q.at < p.at "
    "ORDER BY q.at DESC LIMIT 1) FROM auction AS a JOIN price_change AS p ON p.auction = a.id "
    "WHERE a.account = ?1 AND p.at >= ?2 AND p.at < ?3 ORDER BY p.at, a.url";
// The span is tested on each row before grouping, whereas k_new_auctions tests the earliest
// sighting of the whole group. Where the rows of one url differ in final price, the highest is
// reported.
constexpr std::string_view k_ended_auctions =
    "SELECT url, description, max(final_price) FROM auction WHERE account = ?1 "
    "AND final_price IS NOT NULL AND sold_at >= ?2 AND sold_at < ?3 GROUP BY url "
    "ORDER BY min(sold_at), url";

// Counts the rows of an auctions query and keeps the first `listed`.
Status read_auctions(Database& db, std::string_view sql, const std::string& account,
                     std::int64_t since, std::int64_t until, std::size_t listed,
                     std::int64_t& count, std::vector<DayAuction>& first) {
  auto statement = db.prepare(sql);
  if (!statement) return Status::error(statement.error());
  statement->bind_all(account, since, until);
  return each_row(db, *statement, [&](const Statement& row) {
    ++count;
    // Rows past `listed` are still stepped through for the count: 12 matching auctions with
    // `listed` at 5 give a count of 12 and 5 entries.
    if (first.size() < listed) first.push_back({row.text(0), row.text(1), row.real(2)});
  });
}

Status read_changes(Database& db, const std::string& account, std::int64_t since,
                    std::int64_t until, AccountDay& day) {
  auto statement = db.prepare(k_price_changes);
  if (!statement) return Status::error(statement.error());
  statement->bind_all(account, since, until);
  // An auction in two searches has its changes twice.
  std::set<std::pair<std::string, std::int64_t>> seen;
  return each_row(db, *statement, [&](const Statement& row) {
    // The null test must come first: a first price that entered `seen` would hide a real change
    // another search recorded for the same url at the same moment.
    if (row.is_null(4) || !seen.emplace(row.text(0), row.integer(2)).second) return;
    DayPriceChange change{row.text(0), row.text(1), row.real(4), row.real(3)};
    if (change.from == change.to) return;
    ++day.change_count;
    const auto amount = [](const DayPriceChange& one) { return std::fabs(one.to - one.from); };
    // The comparison is strict and the rows come oldest first, so the earliest of equal amounts
    // stays: after a rise from 20 to 30, a fall from 50 to 40 does not replace it.
    if (!day.biggest_change || amount(change) > amount(*day.biggest_change)) {
      day.biggest_change = std::move(change);
    }
  });
}

}  // namespace

Result<AccountDay, std::string> read_account_day(Database& db, const std::string& account,
                                                 std::int64_t since, std::int64_t until,
                                                 std::size_t listed) {
  AccountDay day;
  day.since = since;
  day.until = until;
  Status read = read_auctions(db, k_new_auctions, account, since, until, listed, day.new_count,
                              day.first_new);
  if (read) read = read_changes(db, account, since, until, day);
  if (read) {
    read = read_auctions(db, k_ended_auctions, account, since, until, listed, day.ended_count,
                         day.first_ended);
  }
  if (!read) return read.message();
  return day;
}

}  // namespace bidwatch
