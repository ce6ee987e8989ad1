#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "alerts/alert_dispatcher.hpp"
#include "alerts/alert_rules.hpp"
#include "alerts/alert_store.hpp"
#include "base/unix_clock.hpp"
#include "cycle/account_refresh.hpp"
#include "records/records.hpp"

namespace bidwatch {

// Looks at each refresh of an account through its rules and hands what they find to the
// dispatcher. It keeps in memory, per account, the failing refreshes in a row of each
// search, which searches have been listed (a search's first listing brings no new
// auctions) and the reference prices of price movement rules, whose changes go with the
// events for the dispatcher to write. Safe to call from any thread, one refresh of an
// account at a time.
class AlertWatch {
 public:
  // `store` and `dispatcher` must outlive the watch; `checked` are the searches the history
  // has checked before, listed already; `references` the reference prices bidwatch.db holds.
  AlertWatch(const AlertStore& store, AlertDispatcher& dispatcher, CheckedSearches checked,
             std::vector<StoredReference> references = {}, UnixClock clock = system_unix_seconds);

  // One refresh of the account `name` from `before` to `after`, whose listings went as
  // `checks`. Never waits for the disk or the network.
  void refreshed(const std::string& name, const Account& before, const Account& after,
                 const SearchChecks& checks);

 private:
  struct AccountState {
    std::mutex mutex;  // held for the account's refresh
    FailureCounts failures;
    std::unordered_set<std::string> listed;
    PriceReferences references;
  };
  AccountState& state_of(const std::string& name);

  const AlertStore& store_;
  AlertDispatcher& dispatcher_;
  const CheckedSearches checked_;
  const UnixClock clock_;
  std::mutex accounts_mutex_;  // held to find or add an account's state
  std::unordered_map<std::string, std::unique_ptr<AccountState>> accounts_;
};

// A refresh that runs on the marketplace it is given, as SideStore::refresh does.
using MarketRefresh =
    std::function<Account(const std::string& name, const Account&, const Marketplace&)>;

// The refresh of `refresh` on `market` for the update daemon, each one's listing checks and
// result told to `watch`; every copy shares the one marketplace. `watch` must outlive it.
[[nodiscard]] std::function<Account(const std::string& name, const Account&)> alerting_refresh(
    Marketplace market, MarketRefresh refresh, AlertWatch& watch);

}  // namespace bidwatch
