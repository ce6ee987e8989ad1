#pragma once

#include <cstddef>
#include <string>

#include "query/records/records.hpp"
#include "server/route_table.hpp"

namespace bidwatch {

// Puts every account of `accounts` into the store under one hold of its lock, each
// replacing any account of the same name, and returns "Inserted".
std::string save(AccountMap accounts);

// POST "/save": reads at most `json_limit` bytes of the body as a map of accounts.
// Invalid UTF-8 or malformed JSON fails with 400, JSON of the wrong shape with 422;
// either way the store is untouched.
[[nodiscard]] Route save_route(std::size_t json_limit);

}  // namespace bidwatch
