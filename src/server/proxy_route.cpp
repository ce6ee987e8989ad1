#include "server/proxy_route.hpp"

#include <memory>
#include <utility>

#include "query/base/limits.hpp"
#include "query/net/http_fetch.hpp"
#include "query/net/percent_coding.hpp"
#include "server/console_log.hpp"
#include "server/fetch_pool.hpp"

namespace bidwatch {
namespace {

constexpr std::size_t k_max_fetches = 64;

}  // namespace

std::string proxied_address(std::string_view text) {
  return escape_url_bytes(percent_decode_latin1(text));
}

std::string proxy_gate(const std::string& address) {
  FetchOptions options;
  options.max_body = k_max_body_bytes;
  auto response = http_get(address, options);
  if (!response || response->body_error) return {};
  return std::move(response->body);
}

Route proxy_route() {
  auto pool = std::make_shared<FetchPool>(k_max_fetches);
  return {"proxy_gate", "GET", "/proxy/<url>", -1,
          [pool](const RouteRequest& request, const Reply& reply) {
            auto text = percent_decode_utf8(request.pieces[1]);
            if (!text) {
              log_warning("Path parameter `url` is not valid UTF-8 once decoded: " +
                          std::string(request.pieces[1]));
              return Outcome(Decline{});
            }
            pool->post([address = proxied_address(*text), reply] {
              reply(Response{200, "image/jpeg", proxy_gate(address)});
            });
            return Outcome(Deferred{});
          }};
}

}  // namespace bidwatch
