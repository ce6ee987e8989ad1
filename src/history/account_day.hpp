#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "history/sqlite.hpp"

namespace bidwatch {

// An auction as a day's summary lists it: the price last seen, or its final price.
struct DayAuction {
  std::string url;
  std::string description;
  double price = 0.0;

  bool operator==(const DayAuction&) const = default;
};

// A price that changed from `from` to `to`.
struct DayPriceChange {
  std::string url;
  std::string description;
  double from = 0.0;
  double to = 0.0;

  bool operator==(const DayPriceChange&) const = default;
};

// What happened to an account's auctions between `since` and `until` (Unix seconds): each
// auction once, whichever of the account's searches holds it.
struct AccountDay {
  std::int64_t since = 0;
  std::int64_t until = 0;
  std::int64_t new_count = 0;
  std::vector<DayAuction> first_new;  // the first ones seen, at most as many as asked for
  std::int64_t change_count = 0;
  std::optional<DayPriceChange> biggest_change{};  // by the amount, up or down
  std::int64_t ended_count = 0;
  std::vector<DayAuction> first_ended;  // the first ones to end, with their final price

  [[nodiscard]] bool empty() const {
    return new_count == 0 && change_count == 0 && ended_count == 0;
  }
  bool operator==(const AccountDay&) const = default;
};

// The day of `account` from `since` to before `until` in the history of `db`, listing at
// most `listed` auctions each of the new and the ended ones; the error is SQLite's.
[[nodiscard]] Result<AccountDay, std::string> read_account_day(Database& db,
                                                               const std::string& account,
                                                               std::int64_t since,
                                                               std::int64_t until,
                                                               std::size_t listed);

}  // namespace bidwatch
