#include "server/load_route.hpp"

#include "query/net/percent_coding.hpp"
#include "query/records/json_writer.hpp"
#include "server/console_log.hpp"

namespace bidwatch {

std::string load(const AccountStore& store, std::string_view name) {
  StoreSnapshot snapshot = store.snapshot();
  auto found = snapshot->find(std::string(name));
  if (found == snapshot->end()) return "{}";
  return to_compact_json(found->second.account->queries);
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
