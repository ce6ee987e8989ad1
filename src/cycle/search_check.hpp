#pragma once

#include <functional>
#include <string>

#include "cycle/account_refresh.hpp"
#include "records/records.hpp"
#include "store/store.hpp"

namespace bidwatch {

// How a check of one search at once went.
enum class CheckOutcome {
  checked,          // the refreshed search is in the store
  unknown_account,  // the store holds no such account
  unknown_search,   // the account has no such search
  busy,             // a refresh of the account runs already; it is left to it
  changed,          // the account was saved or edited meanwhile: the result was dropped
  failed,           // the refresh threw; the account stays as it was
  stopped,          // the marketplace was stopped (the program ends); nothing was put
};

// A refresh of an account that holds only the one search to check.
using SearchRefresh = std::function<Account(const std::string& name, const Account& one_search)>;

// Refreshes the search `search` of the account `name` now with `refresh`, holding the
// account's refresh as the update cycle does (AccountStore::try_begin_refresh), so that the
// two never run at once, and puts the refreshed search into the account unless it was
// saved or edited meanwhile. The other searches stay as they are.
[[nodiscard]] CheckOutcome check_search_now(AccountStore& store, const std::string& name,
                                            const std::string& search,
                                            const SearchRefresh& refresh);

// `market` fetching listing pages only: an auction keeps what its listing row gave until the
// update cycle fetches its own page, so that a check takes one request whatever it finds.
[[nodiscard]] Marketplace listing_only(Marketplace market);

}  // namespace bidwatch
