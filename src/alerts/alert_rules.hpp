#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "alerts/alert_types.hpp"
#include "alerts/price_references.hpp"
#include "records/records.hpp"
#include "scrape/listing_page.hpp"

namespace bidwatch {

// What makes an event the same as one handed on before: its rule, its kind and what it is
// about (the auction address, for search events the search address).
struct EventKey {
  std::int64_t rule_id = 0;
  EventKind kind = EventKind::new_auction;
  std::string subject;

  bool operator==(const EventKey&) const = default;
};

struct EventKeyHash {
  std::size_t operator()(const EventKey& key) const;
};

using EventKeys = std::unordered_set<EventKey, EventKeyHash>;

// The key of `event`.
[[nodiscard]] EventKey key_of(const AlertEvent& event);

// Whether an event of that key was handed on and not forgotten since.
using HandedOn = std::function<bool(const EventKey&)>;

// What rules found: the events, the keys whose events may come again (a price back above
// its target, a search failing or working again) and how the reference prices of price
// movement rules changed (for bidwatch.db).
struct Detection {
  std::vector<AlertEvent> events;
  std::vector<EventKey> forget;
  std::vector<ReferenceChange> references{};

  [[nodiscard]] bool empty() const {
    return events.empty() && forget.empty() && references.empty();
  }
};

// How the listing of one search went in one refresh.
struct SearchCheck {
  std::string search;
  bool working = true;  // the page came and showed rows
  bool reached = true;  // the page came, rows or none
};
using SearchChecks = std::vector<SearchCheck>;

// Whether a listing fetch counts against its search: a check that tells of a failed
// request, a status outside 200-299 or no rows; without a check, no auctions.
[[nodiscard]] bool listing_failed(const ListingFetch& fetch);
// Whether the listing page came (a 2xx answer), rows or none; without a check, yes.
[[nodiscard]] bool listing_reached(const ListingFetch& fetch);

// Failing refreshes in a row, per search address.
using FailureCounts = std::unordered_map<std::string, int>;

// Brings `counts` forward by one refresh of `account`: a working check clears its search's
// count, a failing one adds one; searches the account no longer has are dropped.
void count_failures(FailureCounts& counts, const SearchChecks& checks, const Account& account);

// `text` with ASCII capitals and Ä, Ö, Ü (UTF-8) in small letters; nothing else changes.
[[nodiscard]] std::string fold_case(std::string_view text);

// Whether a description (already folded) holds every word of `rule.words_all` and none of
// `rule.words_none`, as parts of words, case folded.
[[nodiscard]] bool matches_words(const AlertRule& rule, std::string_view folded_description);

// Whether `rule` covers the auction `auction` of `search` (an empty auction: the search).
[[nodiscard]] bool covers(const AlertRule& rule, const std::string& search,
                          const std::string& auction = {});

// One refresh of an account as the rules look at it.
struct RefreshFacts {
  const std::string& account;
  const Account& before;
  const Account& after;
  const SearchChecks& checks;     // the searches whose listing was fetched
  const FailureCounts& failures;  // this refresh counted
  // Searches listed for the first time: their auctions are not new to the account.
  const std::unordered_set<std::string>& first_listed;
  std::int64_t now = 0;
};

// The events `rules` (of that account; disabled ones find nothing) find in one refresh:
// auctions new to the account, prices at or below a target, auctions that ended, searches
// failing or working again, auctions ending soon, and prices that rose or fell from the
// account's `references` (which the look brings forward). Events whose key is `handed_on`
// are not found again; they may still repeat one handed on by another caller.
[[nodiscard]] Detection refresh_events(const RefreshFacts& facts, std::span<const AlertRule> rules,
                                       const HandedOn& handed_on, PriceReferences& references);

// The ending_soon events due at `now` in `account` (of that name): auctions of a rule's
// reach, not final, whose end is known, in the future and at most `minutes_before` away;
// none whose key is `handed_on`.
[[nodiscard]] std::vector<AlertEvent> due_ending_soon(const std::string& account_name,
                                                      const Account& account,
                                                      std::span<const AlertRule> rules,
                                                      std::int64_t now, const HandedOn& handed_on);

}  // namespace bidwatch
