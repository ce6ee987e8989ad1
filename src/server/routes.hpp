#pragma once

#include <chrono>
#include <string>

#include "alerts/alert_types.hpp"
#include "base/metrics.hpp"
#include "cycle/update_daemon.hpp"
#include "server/access_control.hpp"
#include "server/fetch_pool.hpp"
#include "server/route_table.hpp"
#include "server/search_check_route.hpp"
#include "server/server_settings.hpp"
#include "store/account_edits.hpp"
#include "store/accounts_file_writer.hpp"
#include "store/store.hpp"

namespace bidwatch {

class SideStore;
class AlertService;
class RobotsPolicy;
class MarketPacer;

// What the routes work with besides the store and the settings; each must outlive the table.
struct RouteServices {
  FetchPool& proxy_pool;
  AccessGate& access;
  std::string static_root = k_static_root;
  SideStore* history = nullptr;    // none: the history's /api/ paths are unknown (404)
  DismissHook dismiss;             // told of the auctions edits drop; empty: `history` records
                                   // them, and the edits wait for its commit
  AlertService* alerts = nullptr;  // none: the alerts' /api/ paths are unknown (404)
  const RobotsPolicy* robots = nullptr;  // none: robots.txt holds no search back
  ProcessMetrics* metrics = nullptr;   // what /metrics, /readyz and /save read; none: the process's
  const MarketPacer* pacer = nullptr;  // what /api/pacing tells; none: the path is unknown (404)
  std::chrono::nanoseconds max_cycle_age = 3 * k_cycle_pause;  // /readyz's limit
  SearchChecker check_search{};  // checks a search at once; empty: the check's path is unknown
  Language calendar_language = Language::de;  // of the calendar feed without lang=
  // Saves and edits are answered once it has them on disk; none: once they are in the store.
  AccountsFileWriter* file_writer = nullptr;
};

// The server's routes: /save into and /load from `store` (bodies read up to
// `settings.json_limit`), the edits of one account in `store`, /proxy fetching on the pool,
// /healthz, /readyz, /metrics unless `settings.metrics` is false, the files below the static
// root, with a history its /api/ routes, and with alerts theirs. /load, /save, /proxy and the /api/
// routes are behind the gate (an account's routes need its credential or the admin's), /metrics
// needs the admin's; the static files, /healthz and /readyz are open, and so is an account's
// calendar feed, whose token is its credential.
[[nodiscard]] RouteTable build_route_table(AccountStore& store, const ServerSettings& settings,
                                           const RouteServices& services);

}  // namespace bidwatch
