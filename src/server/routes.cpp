#include "server/routes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "history/side_store.hpp"
#include "query/scrape/market_settings.hpp"
#include "server/edit_routes.hpp"
#include "server/health_routes.hpp"
#include "server/history_routes.hpp"
#include "server/load_route.hpp"
#include "server/metrics_route.hpp"
#include "server/proxy_route.hpp"
#include "server/save_route.hpp"
#include "server/static_files.hpp"

namespace bidwatch {
namespace {

// The auctions that edits drop, remembered by `history` as dismissed; without one, forgotten.
DismissHook dismiss_hook(SideStore* history) {
  if (history == nullptr) return {};
  return [history](const std::string& account, const std::string& search,
                   const std::vector<std::string>& auctions) {
    history->dismiss(account, search, auctions);
  };
}

}  // namespace

RouteTable build_route_table(AccountStore& store, const Settings& settings, FetchPool& proxy_pool,
                             const std::string& static_root, SideStore* history,
                             const DismissHook& dismiss) {
  RouteTable table;
  table.add(save_route(store, settings.json_limit));
  table.add(load_route(store));
  add_edit_routes(table, store, dismiss ? dismiss : dismiss_hook(history));
  if (history != nullptr) add_history_routes(table, store, *history);
  table.add(proxy_route(proxy_pool, fetch_policy(settings.market)));
  table.add(healthz_route());
  table.add(readyz_route());
  if (settings.metrics) table.add(metrics_route(store, table.answers()));
  add_static_routes(table, static_root);
  return table;
}

}  // namespace bidwatch
