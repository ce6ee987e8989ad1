#include "history/recorded_refresh.hpp"

namespace bidwatch {

std::function<Account(const std::string& name, const Account&)> recorded_refresh(
    const MarketSettings& settings, SideStore& history) {
  return [market = live_marketplace(settings), &history](const std::string& name,
                                                         const Account& account) {
    return history.refresh(name, account, market);
  };
}

}  // namespace bidwatch
