#pragma once

#include <string>

#include "main/store.hpp"
#include "server/edit_routes.hpp"
#include "server/fetch_pool.hpp"
#include "server/route_table.hpp"
#include "server/settings.hpp"

namespace bidwatch {

// Where the static files are, relative to the working directory.
inline constexpr const char* k_static_root = "webapp";

// The server's routes: /save into and /load from `store` (bodies read up to
// `settings.json_limit`), the edits of one account in `store` (telling `dismiss` of the
// auctions they drop), /proxy fetching on `proxy_pool`, /healthz, /readyz, /metrics unless
// `settings.metrics` is false, and the files below `static_root`. The store and the pool
// must outlive the table.
[[nodiscard]] RouteTable build_route_table(AccountStore& store, const Settings& settings,
                                           FetchPool& proxy_pool,
                                           const std::string& static_root = k_static_root,
                                           const DismissHook& dismiss = {});

}  // namespace bidwatch
