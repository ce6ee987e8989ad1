#include "server/proxy_route.hpp"

#include <utility>

#include "query/net/http_fetch.hpp"
#include "query/net/percent_coding.hpp"
#include "server/console_log.hpp"

namespace bidwatch {

std::string proxied_address(std::string_view text) {
  return escape_url_bytes(percent_decode_latin1(text));
}

std::string proxy_gate(const std::string& address, const AddressPolicy& policy) {
  FetchOptions options;
  options.address_policy = policy;
  auto response = http_get(address, options);
  if (!response || response->body_error) return {};
  return std::move(response->body);
}

Route proxy_route(FetchPool& pool, AddressPolicy policy) {
  return {"proxy_gate", "GET", "/proxy/<url>", -1,
          [&pool, policy = std::move(policy)](const RouteRequest& request, const Reply& reply) {
            auto text = percent_decode_utf8(request.pieces[1]);
            if (!text) {
              log_warning("Path parameter `url` is not valid UTF-8 once decoded: " +
                          std::string(request.pieces[1]));
              return RouteOutcome(Decline{});
            }
            pool.post([address = proxied_address(*text), reply, &policy] {
              reply(Response{200, "image/jpeg", proxy_gate(address, policy)});
            });
            return RouteOutcome(Deferred{});
          }};
}

}  // namespace bidwatch
