/*
 * Changes one account by handing store.edit a function that gets the current account and returns a
 * changed copy, or no value when there is nothing to change. That function may run again on an
 * account replaced meanwhile, so it works only from the account it is given. The hooks are called
 * inside it, before the copy is put. Apart from the edits, a search address a user typed is
 * trimmed, checked for control characters, encoded and tested for an http or https origin, in that
 * order.
 */
#include "store/account_edits.hpp"

#include <algorithm>
#include <utility>

#include "net/address_policy.hpp"

namespace bidwatch {
namespace {

constexpr std::string_view k_white_space = " \t\r\n\f\v";

// U+0000 to U+001F and U+007F: never part of an address, and a NUL would cut it short
// where the HTTP client takes it.
bool is_control_character(char c) {
  // Where char is signed, a byte of a UTF-8 letter such as 0xC3 would be negative and count as
  // below 0x20; unsigned it is 195 and is let through.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(k_white_space);
  // Text of white space alone has no first character to keep; going on would call substr with
  // npos, which throws. For " ab " first is 1 and last is 2, so two characters are kept.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(k_white_space);
  return text.substr(first, last - first + 1);
}

// The result of `store.edit`, with the auctions the change that was put dropped.
std::optional<EditedAccount> edit_result(std::shared_ptr<const Account> account,
                                         std::vector<std::string> dropped) {
  if (!account) return std::nullopt;
  return EditedAccount{std::move(account), std::move(dropped)};
}

// Drops the auctions of `search` that `drop` picks, their addresses into `dropped` and told
// to `dismiss`; no value when there are none.
template <class Pick>
std::optional<Account> without_auctions(const std::string& name, const Account& current,
                                        const std::string& search,
                                        std::vector<std::string>& dropped,
                                        const DismissHook& dismiss, Pick drop) {
  // A second run must not keep the addresses the first one found, as the account may have changed
  // in between.
  dropped.clear();
  auto query = current.queries.find(search);
  if (query == current.queries.end()) return std::nullopt;
  for (const auto& [url, auction] : query->second.auctions) {
    if (drop(url, auction)) dropped.push_back(url);
  }
  if (dropped.empty()) return std::nullopt;
  // Copied only once something is known to go, so an edit that drops nothing costs no copy of the
  // account.
  Account next = current;
  AuctionMap& auctions = next.queries.at(search).auctions;
  for (const std::string& url : dropped) auctions.erase(url);
  if (dismiss) dismiss(name, search, dropped);
  return next;
}

}  // namespace

void tell_added_searches(const std::string& name, const Account* before, const Account& after,
                         const SearchHook& added) {
  if (!added) return;
  for (const auto& [search, query] : after.queries) {
    if (before == nullptr || !before->queries.contains(search)) added(name, search);
  }
}

std::optional<EditedAccount> add_search(AccountStore& store, const std::string& name,
                                        const std::string& search, const SearchHook& added) {
  return edit_result(store.edit(name,
                                [&](const Account& current) -> std::optional<Account> {
                                  // Adding a search twice leaves the auctions it already has
                                  // alone.
                                  if (current.queries.contains(search)) return std::nullopt;
                                  Account next = current;
                                  next.queries.emplace(search, Query{});
                                  if (added) added(name, search);
                                  return next;
                                }),
                     {});
}

std::optional<EditedAccount> remove_search(AccountStore& store, const std::string& name,
                                           const std::string& search) {
  return edit_result(store.edit(name,
                                [&](const Account& current) -> std::optional<Account> {
                                  if (!current.queries.contains(search)) return std::nullopt;
                                  Account next = current;
                                  next.queries.erase(search);
                                  return next;
                                }),
                     {});
}

std::optional<EditedAccount> drop_auction(AccountStore& store, const std::string& name,
                                          const std::string& search, const std::string& auction,
                                          const DismissHook& dismiss) {
  std::vector<std::string> dropped;
  auto account = store.edit(name, [&](const Account& current) {
    return without_auctions(name, current, search, dropped, dismiss,
                            [&](const std::string& url, const Auction&) { return url == auction; });
  });
  // Moved only after the edit has returned, since the function above fills dropped by reference
  // each time it runs.
  return edit_result(std::move(account), std::move(dropped));
}

std::optional<EditedAccount> clear_ended(AccountStore& store, const std::string& name,
                                         const std::string& search, const DismissHook& dismiss) {
  std::vector<std::string> dropped;
  auto account = store.edit(name, [&](const Account& current) {
    return without_auctions(name, current, search, dropped, dismiss,
                            [](const std::string&, const Auction& a) { return a.is_price_final; });
  });
  return edit_result(std::move(account), std::move(dropped));
}

std::string encode_spaces(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (char c : address) {
    // Only the space is replaced, so an address that already holds %20 is not encoded twice: "a
    // b%20c" becomes "a%20b%20c".
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

Result<std::string, RefusedAddress> typed_search_address(std::string_view text) {
  // Trimming comes first, so a line break pasted at the end is dropped, while one inside the
  // address is refused below.
  std::string_view kept = trimmed(text);
  if (kept.empty()) return RefusedAddress{"search_blank", "The search address is blank"};
  if (std::any_of(kept.begin(), kept.end(), is_control_character)) {
    return RefusedAddress{"search_control", "The search address holds a control character"};
  }
  std::string address = encode_spaces(kept);
  // Tested on the encoded text, which is exactly what is returned.
  if (!origin_of(address)) {
    return RefusedAddress{"search_not_http", "The search address is not an http or https address"};
  }
  return address;
}

}  // namespace bidwatch
