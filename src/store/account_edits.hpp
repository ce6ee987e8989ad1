#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "records/records.hpp"
#include "store/store.hpp"

namespace bidwatch {

// Told of the auctions an edit drops from a search of an account, before the edit is put,
// so that a refresh starting after the put already leaves them out. It may hear of the same
// auctions again when the edit is made again on an account replaced meanwhile. Empty:
// nothing is remembered.
using DismissHook = std::function<void(const std::string& account, const std::string& search,
                                       const std::vector<std::string>& auctions)>;

// Told of a search that an edit or a save adds to an account (one the account did not have
// then), before it is put, so that what was kept of an earlier search at that address can
// start afresh. It may hear of the same search again when the edit is made again on an
// account replaced meanwhile. Empty: nothing is told.
using SearchHook = std::function<void(const std::string& account, const std::string& search)>;

// Tells `added` of each search of `after` that `before` (none: no account yet) lacks.
void tell_added_searches(const std::string& name, const Account* before, const Account& after,
                         const SearchHook& added);

// An account after an edit and the auctions the edit dropped from it.
struct EditedAccount {
  std::shared_ptr<const Account> account;
  std::vector<std::string> dropped;  // auction addresses, all of the edited search
};

// The edits of one account in `store`, piece by piece. Each changes the account as the
// store holds it at that moment and puts it as a save does; an edit that changes nothing
// puts nothing. The other searches, their averages and auctions stay as they are; so does
// the average of the search edited, until its next refresh. No value when the store holds
// no account `name`.

// Adds the search `search` without auctions, telling `added`; nothing when the account has it.
std::optional<EditedAccount> add_search(AccountStore& store, const std::string& name,
                                        const std::string& search, const SearchHook& added = {});

// Removes the search `search` with its auctions (none counts as dropped); nothing when the
// account lacks it.
std::optional<EditedAccount> remove_search(AccountStore& store, const std::string& name,
                                           const std::string& search);

// Drops the auction `auction` from the search `search`, telling `dismiss`; nothing when it
// is not there.
std::optional<EditedAccount> drop_auction(AccountStore& store, const std::string& name,
                                          const std::string& search, const std::string& auction,
                                          const DismissHook& dismiss = {});

// Drops every auction of the search `search` whose price is final, telling `dismiss`.
std::optional<EditedAccount> clear_ended(AccountStore& store, const std::string& name,
                                         const std::string& search,
                                         const DismissHook& dismiss = {});

// `address` with every space written as %20, as a pasted search address keeps it.
[[nodiscard]] std::string encode_spaces(std::string_view address);

// Why a typed search address is refused, as one line.
struct RefusedAddress {
  std::string code;  // search_blank, search_control or search_not_http
  std::string reason;
};

// The search address a user typed or pasted: without the white space around it, spaces
// inside encoded. Refused when that is blank, holds a control character (U+0000 to U+001F,
// U+007F) or is not an http or https address.
[[nodiscard]] Result<std::string, RefusedAddress> typed_search_address(std::string_view text);

}  // namespace bidwatch
