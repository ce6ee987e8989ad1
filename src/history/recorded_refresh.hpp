#pragma once

#include <functional>
#include <string>

#include "history/side_store.hpp"
#include "records/records.hpp"
#include "scrape/market_settings.hpp"

namespace bidwatch {

// The refresh on `market` through `history` (SideStore::refresh), for the update daemon;
// `history` must outlive it.
[[nodiscard]] std::function<Account(const std::string& name, const Account&)> recorded_refresh(
    Marketplace market, SideStore& history);

}  // namespace bidwatch
