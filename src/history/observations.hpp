#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cycle/search_schedule.hpp"
#include "scrape/listing_page.hpp"

namespace bidwatch {

// An auction as one refresh left it, at `at` (Unix seconds).
struct SeenAuction {
  std::string search;
  std::string url;
  std::string description;
  float price = 0.0f;
  std::int64_t end = 0;  // the end moment; 0 when unknown
  bool is_price_final = false;
  std::int64_t at = 0;
};

// A listing page's check, at `at`.
struct CheckedListing {
  std::string search;
  ListingCheck check;
  std::int64_t at = 0;
};

// Everything one refresh of `account` saw; written in one transaction.
struct RefreshBatch {
  std::string account;
  std::vector<CheckedListing> listings;
  std::vector<SeenAuction> auctions;

  [[nodiscard]] std::size_t size() const { return listings.size() + auctions.size(); }
};

// Auctions of a search dismissed, or (not `dismissed`) let back in.
struct Dismissal {
  std::string account;
  std::string search;
  std::vector<std::string> auctions;
  bool dismissed = true;
};

// A search's name given, or (no name) taken away.
struct SearchNaming {
  std::string account;
  std::string search;
  std::optional<std::string> name;
};

// A search's check interval set; every_cycle takes the stored one away.
struct SearchScheduling {
  std::string account;
  std::string search;
  SearchInterval interval = SearchInterval::every_cycle;
};

// One unit of work of the history's writer.
using HistoryChange = std::variant<RefreshBatch, Dismissal, SearchNaming, SearchScheduling>;

}  // namespace bidwatch
