/*
 * Serves one account's saved searches as JSON: the route decodes the name from the path, load()
 * looks it up in the store, and the response shares the body that load() returns.
 */
#include "server/load_route.hpp"

#include "base/no_destructor.hpp"
#include "net/percent_coding.hpp"
#include "server/console_log.hpp"

namespace bidwatch {

SharedBody load(const AccountStore& store, std::string_view name) {
  // Made on the first call and shared by every lookup that finds no account, so a miss builds no
  // new string.
  static const NoDestructor<SharedBody> k_no_account(std::make_shared<const std::string>("{}"));
  // Holding the shared pointer keeps this account's data alive while its body is fetched, whatever
  // happens to the store's own entry meanwhile.
  const std::shared_ptr<const StoredAccount> stored = store.find(name);
  if (!stored) return *k_no_account;
  return load_body(*stored);
}

Route load_route(const AccountStore& store) {
  return {"load", "GET", "/load/<account>", -1,
          [&store](const RouteRequest& request, const Reply&) {
            auto name = percent_decode_utf8(request.pieces[1]);
            if (!name) {
              log_warning("Path parameter `account` is not valid UTF-8 once decoded: " +
                          std::string(request.pieces[1]));
              return RouteOutcome(Decline{});
            }
            return RouteOutcome(Response{200, "application/json", load(store, *name)});
          }};
}

}  // namespace bidwatch
