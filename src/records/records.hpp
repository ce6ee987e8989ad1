#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace bidwatch {

struct MarketSettings;

// One auction as last seen on a listing page and on its own page.
struct Auction {
  float price = 0.0f;
  std::string desc;
  std::string gcal;
  std::string thumb;
  std::int64_t remaining = 0;
  std::string url;
  std::int64_t timestamp = 0;
  bool is_price_final = false;
  // The bids so far, where the listing row or the auction's page shows them; none where
  // neither does. Kept in memory only: accounts.json has no member for it.
  std::optional<int> bids{};

  // Brings `is_price_final`, `price` and `thumb` up to date from the auction's own page
  // at `url` of the marketplace in `settings`. Never fails; prints at most one line on
  // standard output.
  void update(const MarketSettings& settings);

  bool operator==(const Auction&) const = default;
};

using AuctionMap = std::unordered_map<std::string, Auction>;

// A saved search: the auctions found under one listing address.
struct Query {
  AuctionMap auctions;
  float avg_price = 0.0f;

  bool operator==(const Query&) const = default;
};

using QueryMap = std::unordered_map<std::string, Query>;

struct Account {
  QueryMap queries;

  // The refreshed form of this account: every saved search fetched, merged, averaged and
  // every auction refreshed from its own page, on the marketplace in `settings`. This
  // account stays unchanged.
  [[nodiscard]] Account updated(const MarketSettings& settings) const;

  bool operator==(const Account&) const = default;
};

using AccountMap = std::unordered_map<std::string, Account>;

}  // namespace bidwatch
