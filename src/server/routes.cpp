#include "server/routes.hpp"

#include <utility>

#include "query/scrape/market_settings.hpp"
#include "server/history_routes.hpp"
#include "server/load_route.hpp"
#include "server/proxy_route.hpp"
#include "server/save_route.hpp"
#include "server/static_files.hpp"

namespace bidwatch {

RouteTable build_route_table(AccountStore& store, const Settings& settings, FetchPool& proxy_pool,
                             const std::string& static_root, SideStore* history) {
  RouteTable table;
  table.add(save_route(store, settings.json_limit));
  table.add(load_route(store));
  if (history != nullptr) add_history_routes(table, store, *history);
  table.add(proxy_route(proxy_pool, fetch_policy(settings.market)));
  add_static_routes(table, static_root);
  return table;
}

}  // namespace bidwatch
