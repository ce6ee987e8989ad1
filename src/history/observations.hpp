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

// What a user keeps of one auction they watch: a star, a note, their own limit, and when
// they last changed it (Unix seconds).
struct WatchEntry {
  bool starred = false;
  std::string note{};
  std::optional<float> max_price{};  // euros, as the accounts file has prices
  std::int64_t set_at = 0;

  // An entry that holds nothing is no entry: it is taken away rather than kept.
  [[nodiscard]] bool empty() const { return !starred && note.empty() && !max_price; }
  bool operator==(const WatchEntry&) const = default;
};

// What a user changes of a watched auction's entry: each member given replaces its value,
// one left out keeps it.
struct WatchEdit {
  std::optional<bool> starred{};
  std::optional<std::string> note{};
  std::optional<std::optional<float>> max_price{};  // holding none: the limit taken away

  void apply_to(WatchEntry& entry) const {
    if (starred) entry.starred = *starred;
    if (note) entry.note = *note;
    if (max_price) entry.max_price = *max_price;
  }
};

// A watched auction's entry set, or (no entry) taken away.
struct Watching {
  std::string account;
  std::string auction;
  std::optional<WatchEntry> entry{};
};

// The token of an account's calendar feed as kept: only its hash, never the token itself,
// and when it was made (Unix seconds).
struct CalendarToken {
  std::string hash{};
  std::int64_t made_at = 0;

  bool operator==(const CalendarToken&) const = default;
};

// An account's calendar token set (a new one revokes the old), or (no token) taken away.
struct CalendarTokening {
  std::string account;
  std::optional<CalendarToken> token{};
};

// One unit of work of the history's writer.
using HistoryChange = std::variant<RefreshBatch, Dismissal, SearchNaming, SearchScheduling,
                                   Watching, CalendarTokening>;

}  // namespace bidwatch
