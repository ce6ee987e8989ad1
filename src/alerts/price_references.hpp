#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "alerts/alert_types.hpp"

namespace bidwatch {

// The price a price_rose or price_fell rule measures an auction's movement from, as
// bidwatch.db keeps it (with the rule's account, to find its account again at start).
struct StoredReference {
  std::string account{};
  std::int64_t rule = 0;
  std::string auction{};
  float price = 0.0f;
};

// A change of one reference: the rule's new price for the auction, or none when the rule
// forgets the auction.
struct ReferenceChange {
  std::int64_t rule = 0;
  std::string auction{};
  std::optional<float> price{};

  bool operator==(const ReferenceChange&) const = default;
};

// The reference prices of one account's price_rose and price_fell rules, in memory for the
// refresh threads; what changes is told as ReferenceChange for bidwatch.db. Not safe to use
// from two threads at once (the watch holds the account's lock).
class PriceReferences {
 public:
  // One auction's reference, the look it was last seen in, and whether the rule may have
  // told of a crossing since it was last back within the threshold (first_seen; what was
  // read from bidwatch.db may have been told).
  struct Reference {
    float price = 0.0f;
    std::uint64_t seen = 0;
    bool told = false;
  };
  using Auctions = std::unordered_map<std::string, Reference>;

  // Puts in a reference read from bidwatch.db; the rule's first look takes it as its own.
  void load(std::int64_t rule, std::string auction, float price);

  // Starts a look (one refresh): every auction a rule does not visit in it is forgotten at
  // finish().
  void begin_look() { ++look_; }
  [[nodiscard]] std::uint64_t look() const { return look_; }

  // The references of `rule` for this look; those of a rule that measured otherwise
  // before (another kind or basis) are forgotten first, into `changes`.
  [[nodiscard]] Auctions& of_rule(const AlertRule& rule, std::vector<ReferenceChange>& changes);

  // Ends the look: forgets, into `changes`, every rule `rules` has not as an enabled price
  // rule and every auction a rule did not visit.
  void finish(std::span<const AlertRule> rules, std::vector<ReferenceChange>& changes);

  // How many auctions all rules hold.
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return rules_.empty(); }

 private:
  struct RuleReferences {
    std::optional<RuleKind> kind{};  // none: loaded, taken as the rule's at its first look
    PriceBasis since = PriceBasis::last_alert;
    Auctions auctions{};
  };

  std::unordered_map<std::int64_t, RuleReferences> rules_;
  std::uint64_t look_ = 0;
};

// Whether `rule` is a price_rose or price_fell rule.
[[nodiscard]] bool measures_price(const AlertRule& rule);

// Whether `from` and `to` measure the same: the reference prices of one hold for the other.
[[nodiscard]] bool measures_alike(const AlertRule& from, const AlertRule& to);

// Whether `price` has moved from `reference` far enough for `rule` (its direction, at least
// `percent` % or `amount` €, either enough); prices compared in whole cents.
[[nodiscard]] bool moved_enough(const AlertRule& rule, float reference, float price);

}  // namespace bidwatch
