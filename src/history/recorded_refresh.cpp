/*
 * Binds one market into a callable refresh; each call passes the account and that market to the
 * store.
 */
#include "history/recorded_refresh.hpp"

#include <utility>

namespace bidwatch {

std::function<Account(const std::string& name, const Account&)> recorded_refresh(
    Marketplace market, SideStore& history) {
  return [market = std::move(market), &history](const std::string& name, const Account& account) {
    return history.refresh(name, account, market);
  };
}

}  // namespace bidwatch
