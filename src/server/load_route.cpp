#include "server/load_route.hpp"

#include "main/store.hpp"
#include "query/net/percent_coding.hpp"
#include "query/records/json_writer.hpp"
#include "server/console_log.hpp"

namespace bidwatch {

std::string load(std::string_view name) {
  StoreSnapshot store = ACCOUNTS.snapshot();
  auto found = store->find(std::string(name));
  if (found == store->end()) return "{}";
  return to_compact_json(found->second.account->queries);
}

Route load_route() {
  return {"load", "GET", "/load/<account>", -1, [](const RouteRequest& request, const Reply&) {
            auto name = percent_decode_utf8(request.pieces[1]);
            if (!name) {
              log_warning("Path parameter `account` is not valid UTF-8 once decoded: " +
                          std::string(request.pieces[1]));
              return Outcome(Decline{});
            }
            return Outcome(Response{200, "application/json", load(*name)});
          }};
}

}  // namespace bidwatch
