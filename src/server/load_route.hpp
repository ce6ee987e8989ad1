#pragma once

#include <string>
#include <string_view>

#include "server/route_table.hpp"

namespace bidwatch {

// The saved searches of the account `name` in the compact JSON layout; "{}" when the
// store holds no such account or it has none.
[[nodiscard]] std::string load(std::string_view name);

// GET "/load/<account>": 200 "application/json" with load()'s body; declines when the
// decoded name is not valid UTF-8.
[[nodiscard]] Route load_route();

}  // namespace bidwatch
