/*
 * Turns an account's refresh into alert events. The wrapper built by alerting_refresh lets the
 * refresh fetch through a marketplace that notes how each listing went, then passes the account
 * before and after, with those notes, to AlertWatch::refreshed. That updates the account's state
 * under its own lock, runs the stored rules and hands the findings to the dispatcher.
 */
#include "alerts/alert_watch.hpp"

#include <exception>
#include <utility>

#include "base/console.hpp"

namespace bidwatch {
namespace {

// The checks of one refresh's listings, from whichever thread fetches them.
class CheckLog {
 public:
  void add(const std::string& search, const ListingFetch& fetch) {
    if (!fetch.fetched) return;  // not checked: neither failing nor working
    std::lock_guard lock(mutex_);
    checks_.push_back({search, !listing_failed(fetch), listing_reached(fetch)});
  }
  // Moves the checks out, so it is called once, when the refresh has returned.
  SearchChecks take() {
    std::lock_guard lock(mutex_);
    return std::move(checks_);
  }

 private:
  std::mutex mutex_;
  SearchChecks checks_;  // guarded by mutex_
};

bool had_auctions(const Account& account, const std::string& search) {
  auto query = account.queries.find(search);
  return query != account.queries.end() && !query->second.auctions.empty();
}

}  // namespace

AlertWatch::AlertWatch(const AlertStore& store, AlertDispatcher& dispatcher,
                       CheckedSearches checked, std::vector<StoredReference> references,
                       UnixClock clock)
    : store_(store),
      dispatcher_(dispatcher),
      checked_(std::move(checked)),
      clock_(std::move(clock)) {
  for (StoredReference& stored : references) {
    state_of(stored.account).references.load(stored.rule, std::move(stored.auction), stored.price);
  }
}

AlertWatch::AccountState& AlertWatch::state_of(const std::string& name) {
  std::lock_guard lock(accounts_mutex_);
  // The map holds each state by pointer and nothing erases one, so the returned reference outlives
  // the lock, even when a new account makes the map rehash.
  auto& state = accounts_[name];
  if (!state) state = std::make_unique<AccountState>();
  return *state;
}

void AlertWatch::refreshed(const std::string& name, const Account& before, const Account& after,
                           const SearchChecks& checks) {
  AccountState& state = state_of(name);
  std::lock_guard lock(state.mutex);
  count_failures(state.failures, checks, after);

  auto checked = checked_.find(name);
  std::unordered_set<std::string> first_listed;
  // Settled before the next loop fills state.listed: the other way round, a search reached for the
  // first time now would count as known, and its whole first listing as new.
  for (const auto& [search, query] : after.queries) {
    const bool known = state.listed.contains(search) || had_auctions(before, search) ||
                       (checked != checked_.end() && checked->second.contains(search));
    if (!known) first_listed.insert(search);
  }
  for (const SearchCheck& check : checks) {
    if (check.reached) state.listed.insert(check.search);
  }
  std::erase_if(state.listed,
                [&](const std::string& search) { return !after.queries.contains(search); });

  auto rules = store_.rules(name);
  if (rules->empty()) {
    // Without rules, reference prices still held are let go and that change handed on. Failure
    // counts and listed searches are up to date by here, so a rule added later starts from them.
    if (state.references.empty()) return;
    Detection forgotten;
    state.references.finish({}, forgotten.references);
    dispatcher_.hand_on(name, std::move(forgotten));
    return;
  }
  const RefreshFacts facts{.account = name,
                           .before = before,
                           .after = after,
                           .checks = checks,
                           .failures = state.failures,
                           .first_listed = first_listed,
                           .now = clock_()};
  const HandedOn handed_on = [this](const EventKey& key) { return dispatcher_.handed_on(key); };
  dispatcher_.hand_on(name, refresh_events(facts, *rules, handed_on, state.references));
}

std::function<Account(const std::string& name, const Account&)> alerting_refresh(
    Marketplace market, MarketRefresh refresh, AlertWatch& watch) {
  return [market = std::move(market), refresh = std::move(refresh), &watch](
             const std::string& name, const Account& account) {
    CheckLog log;
    // Holds the local log by reference, so the refresh must not use this marketplace after it
    // returns.
    Marketplace observed{[&](const std::string& url) {
                           ListingFetch fetch = market.listing(url);
                           log.add(url, fetch);
                           return fetch;
                         },
                         market.update_auction};
    // Outside the try: if the refresh throws, the caller gets the exception and the watch hears
    // nothing.
    Account refreshed = refresh(name, account, observed);
    try {
      watch.refreshed(name, account, refreshed, log.take());
    } catch (const std::exception& e) {
      // The refresh itself stands; only what its rules would have found is lost.
      print_line("Alerts: looking at the refresh of account " + name + " failed: " + e.what(),
                 Priority::error);
    }
    return refreshed;
  };
}

}  // namespace bidwatch
