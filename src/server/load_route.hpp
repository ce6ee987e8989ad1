#pragma once

#include <string>
#include <string_view>

#include "server/route_table.hpp"
#include "store/store.hpp"

namespace bidwatch {

// The saved searches of the account `name` in `store` in the compact JSON layout; "{}"
// when the store holds no such account or it has none. Encoded once per put of the account
// and shared by every later load.
[[nodiscard]] SharedBody load(const AccountStore& store, std::string_view name);

// GET "/load/<account>": 200 "application/json" with load()'s body; declines when the
// decoded name is not valid UTF-8. `store` must outlive the route.
[[nodiscard]] Route load_route(const AccountStore& store);

}  // namespace bidwatch
