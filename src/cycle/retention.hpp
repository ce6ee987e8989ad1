#pragma once

#include <cstddef>
#include <cstdint>

#include "cycle/pacing_settings.hpp"
#include "records/records.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The moment `days` days before `now`; no moment (INT64_MIN) for 0 days, kept for ever.
[[nodiscard]] std::int64_t days_before(unsigned days, std::int64_t now);

// The moment before which an auction must have ended to be removed at `now` under
// `settings`; no moment (INT64_MIN) with 0 days.
[[nodiscard]] std::int64_t retention_cutoff(const RetentionSettings& settings, std::int64_t now);

// Whether `auction` ended before `cutoff`; one whose end moment is unknown (0) never did.
[[nodiscard]] bool ended_before(const Auction& auction, std::int64_t cutoff);

// Removes from `account` every auction that ended before `cutoff`. Returns whether any went.
bool remove_ended_before(Account& account, std::int64_t cutoff);

// Every account of `store` loses the auctions that ended more than `ended_after_days` days
// before `now`. The removal is applied to the account as it is in the store at that moment,
// as a save (AccountStore::edit), so a save meanwhile is kept and a refresh in flight
// is dropped. Accounts with nothing to remove are not touched. Returns how many changed.
std::size_t remove_old_auctions(AccountStore& store, const RetentionSettings& settings,
                                std::int64_t now);

}  // namespace bidwatch
