/*
 * Holds the reference prices of price rules from look to look and reports each one it drops as a
 * change without a price. A look runs from begin_look through of_rule to finish, and in between
 * the caller must set `seen` to look() on every reference it visits, since finish drops the rest.
 * of_rule hands out the map itself, so reporting a price set there is the caller's part.
 */
#include "alerts/price_references.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace bidwatch {
namespace {

// Rounded, not cut off: 0.29f lies just below 0.29 and would otherwise become 28 cents.
std::int64_t cents_of(float euros) { return std::llround(static_cast<double>(euros) * 100.0); }

void forget_all(std::int64_t rule, PriceReferences::Auctions& auctions,
                std::vector<ReferenceChange>& changes) {
  for (const auto& [auction, reference] : auctions) changes.push_back({rule, auction, {}});
  auctions.clear();
}

}  // namespace

void PriceReferences::load(std::int64_t rule, std::string auction, float price) {
  // No look begun with begin_look has the number 0, so finish drops this reference unless a look
  // visits it first.
  rules_[rule].auctions[std::move(auction)] = {.price = price, .seen = 0, .told = true};
}

PriceReferences::Auctions& PriceReferences::of_rule(const AlertRule& rule,
                                                    std::vector<ReferenceChange>& changes) {
  RuleReferences& held = rules_[rule.id];
  if (held.kind && (*held.kind != rule.kind || held.since != rule.since)) {
    forget_all(rule.id, held.auctions, changes);
  }
  held.kind = rule.kind;
  held.since = rule.since;
  return held.auctions;
}

void PriceReferences::finish(std::span<const AlertRule> rules,
                             std::vector<ReferenceChange>& changes) {
  for (auto entry = rules_.begin(); entry != rules_.end();) {
    // Not a structured binding: the lambdas capture the id, which clang before 16 refuses.
    const std::int64_t id = entry->first;
    auto& held = entry->second;
    const bool measuring = std::any_of(rules.begin(), rules.end(), [&](const AlertRule& rule) {
      return rule.id == id && rule.enabled && measures_price(rule);
    });
    if (!measuring) {
      // Comes before the erase, which destroys the auction names that `changes` has to carry.
      forget_all(id, held.auctions, changes);
      entry = rules_.erase(entry);
      continue;
    }
    std::erase_if(held.auctions, [&](const auto& auction) {
      if (auction.second.seen == look_) return false;
      changes.push_back({id, auction.first, {}});
      return true;
    });
    ++entry;
  }
}

std::size_t PriceReferences::size() const {
  std::size_t count = 0;
  for (const auto& [id, held] : rules_) count += held.auctions.size();
  return count;
}

bool measures_price(const AlertRule& rule) {
  return rule.kind == RuleKind::price_rose || rule.kind == RuleKind::price_fell;
}

bool measures_alike(const AlertRule& from, const AlertRule& to) {
  return from.kind == to.kind && from.since == to.since;
}

bool moved_enough(const AlertRule& rule, float reference, float price) {
  const std::int64_t base = cents_of(reference);
  const std::int64_t now = cents_of(price);
  const std::int64_t movement = rule.kind == RuleKind::price_fell ? base - now : now - base;
  // Standing still or moving the other way never counts, even with a threshold of 0. For 12.1 %
  // and a rise from 10.00 to 11.21, movement is 121 and base 1000: 12100 reaches 12100.0004 only
  // with the slack below.
  if (movement <= 0) return false;
  if (rule.amount && movement >= cents_of(*rule.amount)) return true;
  // A hundredth of a cent of slack: `percent` is a float (12.1 is 12.1000004), and a movement
  // of exactly the threshold must count.
  return rule.percent && static_cast<double>(movement) * 100.0 >=
                             static_cast<double>(*rule.percent) * static_cast<double>(base) - 1.0;
}

}  // namespace bidwatch
