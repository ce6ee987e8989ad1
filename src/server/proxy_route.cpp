/*
 * Serves remote pictures through a handler that checks the address on the calling thread and
 * leaves the blocking fetch to a pool. The pool is given two callbacks: one fetches and replies,
 * the other counts the request and replies with an empty picture. A failed fetch and a missing
 * slot both reach the client as status 200 with an empty body.
 */
#include "server/proxy_route.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "net/http_fetch.hpp"
#include "net/percent_coding.hpp"
#include "server/console_log.hpp"

namespace bidwatch {
namespace {

// The most often the proxy says that it answered requests without fetching.
constexpr std::chrono::minutes k_turned_away_log_interval{1};

// U+0000 to U+001F and U+007F, in the address as it is fetched.
bool holds_control_character(std::string_view address) {
  return std::any_of(address.begin(), address.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

Response picture(std::string body) { return Response{200, "image/jpeg", std::move(body)}; }

// Counts the requests answered with an empty picture because no fetch slot came free in
// time, and tells in one warning at most once a minute how many there were since the last.
class TurnedAwayLog {
 public:
  explicit TurnedAwayLog(SteadyNow now) : now_(std::move(now)) {}

  void count_one() {
    // The handler and the pool's callback share one log, so the count and the time of the last
    // line change together under the lock.
    std::lock_guard lock(mutex_);
    ++unreported_;
    auto now = now_();
    // Requests turned away at 0 s, 10 s and 70 s give a line for 1, no line, then a line for 2. A
    // count held back waits for the next request turned away after the minute, as no timer reports
    // it.
    if (last_line_ && now - *last_line_ < k_turned_away_log_interval) return;
    last_line_ = now;
    log_warning("Proxy: " + std::to_string(unreported_) +
                (unreported_ == 1 ? " request" : " requests") +
                " answered with an empty picture since the last such line: no fetch slot came "
                "free in time");
    unreported_ = 0;
  }

 private:
  const SteadyNow now_;
  std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_line_;  // guarded by mutex_
  std::size_t unreported_ = 0;                                      // guarded by mutex_
};

}  // namespace

std::string proxied_address(std::string_view text) {
  return escape_url_bytes(percent_decode_latin1(text));
}

std::string proxy_gate(const std::string& address, const AddressPolicy& policy,
                       const std::string& user_agent) {
  FetchOptions options;
  options.address_policy = policy;
  options.user_agent = user_agent;
  options.counted_as = MarketRequestKind::proxy;
  auto response = http_get(address, options);
  // A body that broke off is dropped whole, so no partial picture is passed on.
  if (!response || !response->body_read) return {};
  return std::move(response->body);
}

Route proxy_route(FetchPool& pool, AddressPolicy policy, SteadyNow now, std::string user_agent) {
  // A route handler is a std::function and must be copyable; the log holds a mutex and is not,
  // hence the shared pointer.
  auto turned_away = std::make_shared<TurnedAwayLog>(std::move(now));
  auto shared_policy = std::make_shared<const AddressPolicy>(std::move(policy));
  auto agent = std::make_shared<const std::string>(std::move(user_agent));
  return {
      "proxy_gate", "GET", "/proxy/<url>", -1,
      [&pool, turned_away, shared_policy, agent](const RouteRequest& request, const Reply& reply) {
        auto text = percent_decode_utf8(request.pieces[1]);
        if (!text) {
          log_warning("Path parameter `url` is not valid UTF-8 once decoded: " +
                      std::string(request.pieces[1]));
          return RouteOutcome(Decline{});
        }
        // Checked after the second decoding, the one the fetched address goes through: "%250A" is
        // the harmless text "%0A" after the first and a line feed after this one.
        if (holds_control_character(percent_decode_latin1(*text))) {
          log_warning("Path parameter `url` holds a control character once decoded: " +
                      std::string(request.pieces[1]));
          return RouteOutcome(Failure{400});
        }
        // The address is built before posting and owned by the callback, because `text` ends with
        // this call.
        bool queued =
            pool.post([address = proxied_address(*text), reply, shared_policy,
                       agent] { reply(picture(proxy_gate(address, *shared_policy, *agent))); },
                      [turned_away, reply] {
                        turned_away->count_one();
                        reply(picture({}));
                      });
        if (queued) return RouteOutcome(Deferred{});
        turned_away->count_one();
        return RouteOutcome(picture({}));
      }};
}

}  // namespace bidwatch
