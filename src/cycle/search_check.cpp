/*
 * Checks one saved search on demand, apart from the update cycle. It claims the account's refresh
 * in the store, hands the given refresh a cut-down account holding that search alone, and merges
 * the answer into the account as read after the claim. Each return past the claim goes through
 * either abandon_refresh or finish_refresh, so a new exit has to do the same.
 */
#include "cycle/search_check.hpp"

#include <exception>
#include <memory>
#include <utility>

#include "base/console.hpp"

namespace bidwatch {
namespace {

bool holds_search(const StoredAccount* stored, const std::string& search) {
  return stored != nullptr && stored->account->queries.contains(search);
}

// The account with only `search`, as stored.
Account one_search(const Account& account, const std::string& search) {
  // Callers test holds_search first, since at() throws when the search is missing.
  Account one;
  one.queries.emplace(search, account.queries.at(search));
  return one;
}

}  // namespace

CheckOutcome check_search_now(AccountStore& store, const std::string& name,
                              const std::string& search, const SearchRefresh& refresh) {
  auto before = store.find(name);
  if (!before) return CheckOutcome::unknown_account;
  if (!holds_search(before.get(), search)) return CheckOutcome::unknown_search;
  if (!store.try_begin_refresh(name)) return CheckOutcome::busy;
  // Read again once the refresh is held: what the result goes back onto.
  auto stored = store.find(name);
  if (!holds_search(stored.get(), search)) {
    store.abandon_refresh(name);
    return CheckOutcome::unknown_search;
  }
  Account refreshed;
  try {
    refreshed = refresh(name, one_search(*stored->account, search));
  } catch (const RefreshStopped&) {
    store.abandon_refresh(name);
    return CheckOutcome::stopped;
  } catch (const std::exception& e) {
    store.abandon_refresh(name);
    print_line("Checking search " + search + " of account " + name + " failed: " + e.what(),
               Priority::error);
    return CheckOutcome::failed;
  }
  auto found = refreshed.queries.find(search);
  if (found == refreshed.queries.end()) {
    store.abandon_refresh(name);
    return CheckOutcome::failed;
  }
  // Starting from a full copy keeps the other searches, and the generation read with it lets
  // finish_refresh turn the result down if the account changed meanwhile.
  Account merged = *stored->account;
  merged.queries[search] = std::move(found->second);
  return store.finish_refresh(name, std::move(merged), stored->generation) ? CheckOutcome::checked
                                                                           : CheckOutcome::changed;
}

Marketplace listing_only(Marketplace market) {
  return {std::move(market.listing), [](Auction&) { return PageAnswer{}; }};
}

}  // namespace bidwatch
