#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// SQL that puts rows into the history's tables as the service would have written them,
// for tests that need a past the service did not see.
namespace bidwatch::test {

// A row of the auction table; a sold one has its price as its final price and its end as
// the time it sold, an unsold one neither.
struct AuctionRow {
  int id = 0;
  std::string account{};
  std::string search{};
  std::string url{};
  std::int64_t end = 0;
  int price = 0;
  bool sold = false;
};

struct PriceChangeRow {
  int auction = 0;
  std::int64_t at = 0;
  int price = 0;
};

// One statement inserting `rows`, each row's values made by `values_of`.
template <typename Row, typename ValuesOf>
inline std::string insert_rows(const std::string& table_and_columns, const std::vector<Row>& rows,
                               ValuesOf values_of) {
  std::string sql = "INSERT INTO " + table_and_columns + " VALUES ";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    sql += (i == 0 ? "(" : ",(") + values_of(rows[i]) + ")";
  }
  return sql + ";";
}

inline std::string insert_auctions(const std::vector<AuctionRow>& rows) {
  return insert_rows(
      "auction (id, account, search, url, description, first_seen, last_seen, "
      "end_time, price, final_price, sold_at)",
      rows, [](const AuctionRow& row) {
        const std::string end = std::to_string(row.end);
        const std::string price = std::to_string(row.price);
        return std::to_string(row.id) + ", '" + row.account + "', '" + row.search + "', '" +
               row.url + "', '', 0, 0, " + end + ", " + price + ", " +
               (row.sold ? price + ", " + end : "NULL, NULL");
      });
}

inline std::string insert_price_changes(const std::vector<PriceChangeRow>& rows) {
  return insert_rows("price_change (auction, at, price)", rows, [](const PriceChangeRow& row) {
    return std::to_string(row.auction) + ", " + std::to_string(row.at) + ", " +
           std::to_string(row.price);
  });
}

}  // namespace bidwatch::test
