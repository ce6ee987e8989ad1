#include "server/routes.hpp"

#include <string>
#include <utility>
#include <vector>

#include "alerts/alert_service.hpp"
#include "history/side_store.hpp"
#include "scrape/market_settings.hpp"
#include "server/alert_routes.hpp"
#include "server/calendar_routes.hpp"
#include "server/edit_routes.hpp"
#include "server/health_routes.hpp"
#include "server/history_routes.hpp"
#include "server/load_route.hpp"
#include "server/metrics_route.hpp"
#include "server/pacing_routes.hpp"
#include "server/proxy_route.hpp"
#include "server/save_route.hpp"
#include "server/static_files.hpp"
#include "server/watch_routes.hpp"

namespace bidwatch {
namespace {

// A search added to an account starts at the default check interval, whatever was set for
// a search at that address before; without a history there is none to reset.
SearchHook added_search_hook(SideStore* history) {
  if (history == nullptr) return {};
  return [history](const std::string& account, const std::string& search) {
    history->set_search_interval(account, search, SearchInterval::every_cycle);
  };
}

}  // namespace

RouteTable build_route_table(AccountStore& store, const ServerSettings& settings,
                             const RouteServices& services) {
  AccessGate& access = services.access;
  ProcessMetrics& metrics = services.metrics != nullptr ? *services.metrics : process_metrics();
  RouteTable table;
  const SearchHook added = added_search_hook(services.history);
  // The save route checks each account of the body against the credential itself.
  table.add(access.guard(save_route(store, settings.json_limit, may_save_all, metrics,
                                    settings.save_trace, added, services.file_writer),
                         AccessRule::any));
  table.add(access.guard(load_route(store), AccessRule::account));
  // The auctions that edits drop are told to services.dismiss, or else remembered by the
  // history as dismissed; without either, forgotten.
  for (Route& route : edit_routes(store, services.dismiss, added, settings.market.search_address,
                                  services.file_writer, services.history)) {
    table.add(access.guard(std::move(route), AccessRule::account));
  }
  if (services.check_search) {
    table.add(access.guard(search_check_route(store, services.check_search, services.proxy_pool),
                           AccessRule::account));
  }
  table.add(access.guard(market_route(settings.market.search_address), AccessRule::any));
  if (services.history != nullptr) {
    for (Route& route : history_routes(store, *services.history,
                                       {.robots = services.robots, .pacer = services.pacer})) {
      table.add(access.guard(std::move(route), AccessRule::account));
    }
    for (Route& route : watch_routes(store, *services.history)) {
      table.add(access.guard(std::move(route), AccessRule::account));
    }
    for (Route& route : calendar_token_routes(store, *services.history)) {
      table.add(access.guard(std::move(route), AccessRule::account));
    }
    // Calendar apps cannot sign in: the feed's token is its credential.
    table.add(calendar_feed_route(store, *services.history, services.calendar_language));
  }
  if (services.alerts != nullptr) {
    for (Route& route : alert_routes(store, *services.alerts, services.proxy_pool)) {
      table.add(access.guard(std::move(route), AccessRule::account));
    }
  }
  table.add(access.guard(
      proxy_route(services.proxy_pool, fetch_policy(settings.market),
                  std::chrono::steady_clock::now, user_agent_with_contact(settings.market.contact)),
      AccessRule::any));
  if (services.pacer != nullptr) {
    table.add(access.guard(pacing_route(*services.pacer), AccessRule::any));
  }
  table.add(healthz_route());
  table.add(readyz_route({.metrics = &metrics, .max_cycle_age = services.max_cycle_age}));
  if (settings.metrics) {
    table.add(access.guard(metrics_route(store, table.answers(), metrics, services.pacer),
                           AccessRule::admin));
  }
  add_static_routes(table, services.static_root);
  return table;
}

}  // namespace bidwatch
