#include "server/routes.hpp"

#include <utility>

#include "query/scrape/market_settings.hpp"
#include "server/load_route.hpp"
#include "server/proxy_route.hpp"
#include "server/save_route.hpp"
#include "server/static_files.hpp"

namespace bidwatch {

RouteTable build_route_table(AccountStore& store, const Settings& settings, FetchPool& proxy_pool,
                             AccessGate& access, const std::string& static_root) {
  RouteTable table;
  // The save route checks each account of the body against the credential itself.
  table.add(access.guard(save_route(store, settings.json_limit, may_save_all), AccessRule::any));
  table.add(access.guard(load_route(store), AccessRule::account));
  table.add(access.guard(proxy_route(proxy_pool, fetch_policy(settings.market)), AccessRule::any));
  add_static_routes(table, static_root);
  return table;
}

}  // namespace bidwatch
