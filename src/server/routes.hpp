#pragma once

#include <string>

#include "main/store.hpp"
#include "server/access_control.hpp"
#include "server/fetch_pool.hpp"
#include "server/route_table.hpp"
#include "server/settings.hpp"

namespace bidwatch {

// Where the static files are, relative to the working directory.
inline constexpr const char* k_static_root = "webapp";

// The server's routes: /save into and /load from `store` (bodies read up to
// `settings.json_limit`), /proxy fetching on `proxy_pool`, and the files below
// `static_root`. /load, /save and /proxy are behind `access`; the static files are open.
// The store, the pool and the gate must outlive the table.
[[nodiscard]] RouteTable build_route_table(AccountStore& store, const Settings& settings,
                                           FetchPool& proxy_pool, AccessGate& access,
                                           const std::string& static_root = k_static_root);

}  // namespace bidwatch
