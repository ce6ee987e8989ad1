#pragma once

#include <string>

#include "main/store.hpp"
#include "server/edit_routes.hpp"
#include "server/fetch_pool.hpp"
#include "server/route_table.hpp"
#include "server/settings.hpp"

namespace bidwatch {

class SideStore;

// Where the static files are, relative to the working directory.
inline constexpr const char* k_static_root = "webapp";

// The server's routes: /save into and /load from `store` (bodies read up to
// `settings.json_limit`), the edits of one account in `store` (telling `dismiss`, or else
// `history`, of the auctions they drop), /proxy fetching on `proxy_pool`, /healthz, /readyz,
// /metrics unless `settings.metrics` is false, the files below `static_root`, and with a `history`
// its /api/ routes (without one those paths are unknown: 404). The store, the pool and the history
// must outlive the table.
[[nodiscard]] RouteTable build_route_table(AccountStore& store, const Settings& settings,
                                           FetchPool& proxy_pool,
                                           const std::string& static_root = k_static_root,
                                           SideStore* history = nullptr,
                                           const DismissHook& dismiss = {});

}  // namespace bidwatch
