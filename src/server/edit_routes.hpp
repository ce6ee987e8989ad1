#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "history/side_store.hpp"
#include "server/route_table.hpp"
#include "store/account_edits.hpp"
#include "store/accounts_file_writer.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The most bytes of an edit's body: a JSON object of one or two addresses.
inline constexpr std::size_t k_edit_body_limit = std::size_t{16} * 1024;

// The routes that change one account of `store` piece by piece (POST, rank -1), each a
// JSON object body naming a search, applied to the account as the store holds it then:
//   /api/accounts/<account>/searches         {"search"} or {"words"}: adds the search, no
//                                            auctions yet; words make the address of
//                                            `search_template` (search_from_words)
//   /api/accounts/<account>/searches/remove  {"search"}: removes the search
//   /api/accounts/<account>/dismiss          {"search", "auction"}: drops the auction
//   /api/accounts/<account>/clear-ended      {"search"}: drops its auctions of final price
// 200 with what /load/<account> answers after the edit; 404 (a line) for an unknown
// account; 400 (a line) for a body that is not such an object or a search to add that is
// not an http(s) address; 413 (a line) for a body over k_edit_body_limit. Declines an
// account name that is not UTF-8 once decoded, as /load does. `dismiss` hears of every
// dropped auction and `added` of a search added before the edit is put. Without a
// `search_template` words are refused (400). With a `file_writer` the 200 comes once the
// accounts file holds the edit on disk, or 503 (a line) when that write failed
// (once_on_disk). Without `dismiss`, the dropped auctions are recorded as dismissed in
// `history` (when given), and the 200 waits for that too: 500 or 503 (a line) when
// bidwatch.db did not take it (once_committed). `store`, `file_writer` and `history` must
// outlive the routes.
std::vector<Route> edit_routes(AccountStore& store, const DismissHook& dismiss,
                               const SearchHook& added = {},
                               const std::string& search_template = {},
                               AccountsFileWriter* file_writer = nullptr,
                               SideStore* history = nullptr);

}  // namespace bidwatch
