#include "server/routes.hpp"

#include <utility>

#include "query/scrape/market_settings.hpp"
#include "server/edit_routes.hpp"
#include "server/health_routes.hpp"
#include "server/load_route.hpp"
#include "server/metrics_route.hpp"
#include "server/proxy_route.hpp"
#include "server/save_route.hpp"
#include "server/static_files.hpp"

namespace bidwatch {

RouteTable build_route_table(AccountStore& store, const Settings& settings, FetchPool& proxy_pool,
                             const std::string& static_root, const DismissHook& dismiss) {
  RouteTable table;
  table.add(save_route(store, settings.json_limit));
  table.add(load_route(store));
  add_edit_routes(table, store, dismiss);
  table.add(proxy_route(proxy_pool, fetch_policy(settings.market)));
  table.add(healthz_route());
  table.add(readyz_route());
  if (settings.metrics) table.add(metrics_route(store, table.answers()));
  add_static_routes(table, static_root);
  return table;
}

}  // namespace bidwatch
