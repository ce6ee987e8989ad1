#pragma once

#include <functional>
#include <string>

#include "history/side_store.hpp"
#include "query/records/records.hpp"
#include "query/scrape/market_settings.hpp"

namespace bidwatch {

// The refresh of the real marketplace at `settings` through `history` (SideStore::refresh),
// for the update daemon. It keeps its own copy of `settings`; `history` must outlive it.
[[nodiscard]] std::function<Account(const std::string& name, const Account&)> recorded_refresh(
    const MarketSettings& settings, SideStore& history);

}  // namespace bidwatch
