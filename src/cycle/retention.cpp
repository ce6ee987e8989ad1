/*
 * Drops auctions that ended longer ago than the retention period. The number of days becomes a
 * cutoff moment, and one shared test compares each auction's end with it, both when scanning a
 * snapshot for affected accounts and when removing from the account the store currently holds.
 */
#include "cycle/retention.hpp"

#include <algorithm>
#include <limits>
#include <optional>

namespace bidwatch {
namespace {

constexpr std::int64_t k_day = std::int64_t{24} * 60 * 60;

bool holds_auction_ended_before(const Account& account, std::int64_t cutoff) {
  return std::ranges::any_of(account.queries, [&](const auto& query) {
    return std::ranges::any_of(query.second.auctions,
                               [&](const auto& item) { return ended_before(item.second, cutoff); });
  });
}

}  // namespace

std::int64_t days_before(unsigned days, std::int64_t now) {
  // No end moment is less than the smallest value, so nothing counts as ended before it.
  if (days == 0) return std::numeric_limits<std::int64_t>::min();
  return now - std::int64_t{days} * k_day;
}

std::int64_t retention_cutoff(const RetentionSettings& settings, std::int64_t now) {
  return days_before(settings.ended_after_days, now);
}

bool ended_before(const Auction& auction, std::int64_t cutoff) {
  // An auction that ended exactly at the cutoff is kept.
  return auction.timestamp != 0 && auction.timestamp < cutoff;
}

bool remove_ended_before(Account& account, std::int64_t cutoff) {
  std::size_t removed = 0;
  for (auto& [url, query] : account.queries) {
    removed += std::erase_if(query.auctions,
                             [&](const auto& item) { return ended_before(item.second, cutoff); });
  }
  return removed > 0;
}

std::size_t remove_old_auctions(AccountStore& store, const RetentionSettings& settings,
                                std::int64_t now) {
  if (settings.ended_after_days == 0) return 0;
  const std::int64_t cutoff = retention_cutoff(settings, now);
  std::size_t changed = 0;
  // Looked for in a snapshot, outside the store's lock; removed from the account current then.
  StoreSnapshot snapshot = store.snapshot();
  for (const auto& [name, stored] : *snapshot) {
    if (!holds_auction_ended_before(*stored.account, cutoff)) continue;
    bool removed = false;
    // The account may have changed since the snapshot, so the removal is worked out again on a
    // copy of the current one; nullopt means there is nothing to save, and the account is not
    // counted as changed.
    store.edit(name, [&](const Account& current) -> std::optional<Account> {
      Account account = current;
      removed = remove_ended_before(account, cutoff);
      if (!removed) return std::nullopt;
      return account;
    });
    if (removed) ++changed;
  }
  return changed;
}

}  // namespace bidwatch
