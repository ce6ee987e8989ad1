/*
 * Answers the requests about an account's alert rules and channels. Listings are read from the
 * alert store and answered within the handler's call. The other handlers resolve the account or
 * the id, turn away what they can at once, then give off_the_server a job that changes the store
 * or sends the test message and replies from the pool. A job owns its rule, channel or target and
 * holds the AlertService by reference, so it never touches the request. The handlers share one
 * AlertRoutes, which holds nothing but references.
 */
#include "server/alert_routes.hpp"

#include <charconv>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "alerts/alert_json.hpp"
#include "net/percent_coding.hpp"
#include "server/console_log.hpp"
#include "server/error_page.hpp"
#include "server/refusal_line.hpp"

namespace bidwatch {
namespace {

// Tried before the static files, beside the history's routes.
constexpr int k_rank = -2;

Response json_answer(std::string body, int status = 200) {
  return Response{status, "application/json", std::move(body)};
}

// Adds the newline that ends the line, so callers pass the bare sentence.
Response line_answer(int status, std::string_view code, std::string line) {
  return refusal_line(status, code, std::move(line) + "\n");
}

// A function rather than a constant, so that the remove handlers can pass it to changed_answer as
// the answer to call on success.
Response no_content() { return Response{204, {}, std::string()}; }

// What a request names: the account (as the store holds one of that name) and an id.
struct Target {
  // Already percent-decoded, so it goes to the stores as it is.
  std::string account;
  std::int64_t id = 0;
};

// Piece 2 is the account: "/api/accounts/<account>/rules" splits into api, accounts, the account
// and rules, counted from 0. The piece is decoded before the lookup, and a name that does not
// decode gives none just like one the store lacks, so callers answer both alike.
std::optional<std::string> account_of(const AccountStore& store, const RouteRequest& request) {
  auto name = percent_decode_utf8(request.pieces[2]);
  if (!name || !store.find(*name)) return std::nullopt;
  return name;
}

// The account and the id of the fifth piece; none when either is unknown to the store or
// the piece is not a whole number from 1.
std::optional<Target> target_of(const AccountStore& store, const RouteRequest& request) {
  auto account = account_of(store, request);
  if (!account) return std::nullopt;
  const std::string_view piece = request.pieces[4];
  std::int64_t id = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
  // from_chars stops at the first character it cannot use, so `end` must be checked too: "12x"
  // parses as 12 with `end` at the x and is refused. An empty piece or a number too large for 64
  // bits sets `error`, while "0" and "-3" parse and fail the last test.
  if (error != std::errc{} || end != piece.data() + piece.size() || id < 1) return std::nullopt;
  return Target{std::move(*account), id};
}

using Job = std::function<Response()>;

// Runs `job` on `pool` and replies with what it answers: 500 when it throws, 503 when the
// pool cannot take it or it waited too long.
RouteOutcome off_the_server(FetchPool& pool, const Reply& reply, Job job) {
  // The job and the answer for a wait that was too long are separate callbacks, each with its own
  // copy of `reply`, so either can answer after the handler has returned.
  const bool queued = pool.post(
      [reply, job = std::move(job)] {
        try {
          reply(job());
        } catch (const std::exception& e) {
          log_error(std::string("Alerts: a request failed: ") + e.what());
          reply(error_response(500));
        }
      },
      [reply] { reply(error_response(503)); });
  // A refused job replies to nobody, so the 503 goes back as the handler's own outcome. After
  // Deferred the answer comes through `reply` instead.
  if (!queued) return Failure{503};
  return Deferred{};
}

// The answer to a store's failure, said in the log (SQLite's words, never a secret).
Response store_failed(const std::string& account, const std::string& error) {
  log_error("Alerts: the store of account " + account + " failed: " + error);
  return error_response(500);
}

// Turns the three results of a store's change into an answer: an error gives 500, false gives 404
// and true calls `answer`. False has to be handled even where the handler found the item before
// queueing, because another request may remove it while the job waits. `answer` runs on success
// only, so no body is built for a change that did not happen.
template <class Change>
Response changed_answer(const std::string& account, const Result<bool, std::string>& done,
                        Change answer) {
  if (!done) return store_failed(account, done.error());
  if (!*done) return error_response(404);
  return answer();
}

// Returns a copy, so that the caller may move from it and keep it without holding on to the list.
// The search is linear, and the first item with `id` wins.
template <class Item>
std::optional<Item> item_of(const std::vector<Item>& items, std::int64_t id) {
  for (const Item& item : items) {
    if (item.id == id) return item;
  }
  return std::nullopt;
}

// The methods that take a Reply may answer later from the pool; the two listings have none and
// answer with their return value. That difference is why alert_routes binds them in two ways.
class AlertRoutes {
 public:
  AlertRoutes(const AccountStore& store, AlertService& alerts, FetchPool& pool)
      : store_(store), alerts_(alerts), pool_(pool) {}

  [[nodiscard]] RouteOutcome list_rules(const RouteRequest& request) const {
    auto account = account_of(store_, request);
    if (!account) return Failure{404};
    return json_answer(rules_json(*alerts_.store().rules(*account)));
  }

  [[nodiscard]] RouteOutcome add_rule(const RouteRequest& request, const Reply& reply) const {
    auto account = account_of(store_, request);
    if (!account) return Failure{404};
    // Checked before the body is parsed: an account with 1000 rules is refused, one with 999 goes
    // on.
    if (alerts_.store().rules(*account)->size() >= k_max_rules_per_account) {
      return too_many("rules", k_max_rules_per_account);
    }
    AlertRule fresh;
    // The account comes from the path and is set before the body is applied. The job reads it back
    // from the rule when it has to name the account in the log.
    fresh.account = *account;
    auto rule = changed_rule(std::move(fresh), request.body);
    if (!rule) return line_answer(400, "rule_invalid", rule.error());
    // The body has passed changed_rule by now, so a wrong one takes no place in the pool. The job
    // captures the AlertService itself and not `this`, so it does not depend on the AlertRoutes
    // object.
    return off_the_server(pool_, reply, [&alerts = alerts_, rule = std::move(rule).value()] {
      auto added = alerts.store().add_rule(rule);
      if (!added) return store_failed(rule.account, added.error());
      // Written from what the store gave back, not from the `rule` that was sent in.
      return json_answer(rule_json(*added), 201);
    });
  }

  [[nodiscard]] RouteOutcome change_rule(const RouteRequest& request, const Reply& reply) const {
    auto target = target_of(store_, request);
    if (!target) return Failure{404};
    // The body is applied to a copy of the rule as it stands, so changed_rule starts from its
    // present members and not from a blank rule as in add_rule.
    auto current = item_of(*alerts_.store().rules(target->account), target->id);
    if (!current) return Failure{404};
    auto rule = changed_rule(std::move(*current), request.body);
    if (!rule) return line_answer(400, "rule_invalid", rule.error());
    return off_the_server(pool_, reply, [&alerts = alerts_, rule = std::move(rule).value()] {
      return changed_answer(rule.account, alerts.store().change_rule(rule),
                            [&] { return json_answer(rule_json(rule)); });
    });
  }

  [[nodiscard]] RouteOutcome remove_rule(const RouteRequest& request, const Reply& reply) const {
    auto target = target_of(store_, request);
    if (!target) return Failure{404};
    // The rule is not looked up first: the store's false says there was nothing to remove, and
    // changed_answer makes that a 404.
    return off_the_server(pool_, reply, [&alerts = alerts_, target = std::move(*target)] {
      return changed_answer(target.account, alerts.store().remove_rule(target.account, target.id),
                            no_content);
    });
  }

  [[nodiscard]] RouteOutcome list_channels(const RouteRequest& request) const {
    auto account = account_of(store_, request);
    if (!account) return Failure{404};
    return json_answer(channels_json(*alerts_.store().channels(*account)));
  }

  [[nodiscard]] RouteOutcome add_channel(const RouteRequest& request, const Reply& reply) const {
    auto account = account_of(store_, request);
    if (!account) return Failure{404};
    // The same order as in add_rule: first the limit (refused at 20, let through at 19), then the
    // body, then the pool.
    if (alerts_.store().channels(*account)->size() >= k_max_channels_per_account) {
      return too_many("channels", k_max_channels_per_account);
    }
    AlertChannel fresh;
    fresh.account = *account;
    auto channel = changed_channel(std::move(fresh), request.body);
    if (!channel) return line_answer(400, "channel_invalid", channel.error());
    return off_the_server(pool_, reply, [&alerts = alerts_, channel = std::move(channel).value()] {
      auto added = alerts.store().add_channel(channel);
      if (!added) return store_failed(channel.account, added.error());
      return json_answer(channel_json(*added), 201);
    });
  }

  [[nodiscard]] RouteOutcome change_channel(const RouteRequest& request, const Reply& reply) const {
    auto target = target_of(store_, request);
    if (!target) return Failure{404};
    // The store finds a single channel itself, where change_rule has to search the account's list.
    auto current = alerts_.store().channel(target->account, target->id);
    if (!current) return Failure{404};
    auto channel = changed_channel(std::move(*current), request.body);
    if (!channel) return line_answer(400, "channel_invalid", channel.error());
    return off_the_server(pool_, reply, [&alerts = alerts_, channel = std::move(channel).value()] {
      return changed_answer(channel.account, alerts.store().change_channel(channel),
                            [&] { return json_answer(channel_json(channel)); });
    });
  }

  [[nodiscard]] RouteOutcome remove_channel(const RouteRequest& request, const Reply& reply) const {
    auto target = target_of(store_, request);
    if (!target) return Failure{404};
    return off_the_server(pool_, reply, [&alerts = alerts_, target = std::move(*target)] {
      return changed_answer(target.account,
                            alerts.store().remove_channel(target.account, target.id), no_content);
    });
  }

  [[nodiscard]] RouteOutcome test_channel(const RouteRequest& request, const Reply& reply) const {
    auto target = target_of(store_, request);
    if (!target) return Failure{404};
    auto channel = alerts_.store().channel(target->account, target->id);
    if (!channel) return Failure{404};
    // The job owns a copy, so the test uses the channel as it stood when the request came, even if
    // it is changed while the job waits. The client is answered only after the attempt, because
    // its result chooses between 502 with the sender's message and 200.
    return off_the_server(pool_, reply, [&alerts = alerts_, channel = std::move(*channel)] {
      Status sent = alerts.dispatcher().send_test(channel);
      if (!sent) return line_answer(502, "test_failed", sent.message());
      return json_answer(R"({"sent":true})");
    });
  }

 private:
  // `what` goes into both the code and the sentence, so it must be a plural that fits both:
  // "rules" with 1000 gives "too_many_rules" and "The account has 1000 rules, the most it may
  // have".
  static Response too_many(const std::string& what, std::size_t most) {
    return line_answer(
        409, "too_many_" + what,
        "The account has " + std::to_string(most) + " " + what + ", the most it may have");
  }

  const AccountStore& store_;
  AlertService& alerts_;
  FetchPool& pool_;
};

// Gives each alert route the same rank and the same body limit, 65536 bytes. A new alert route
// should be made here too, or it keeps whatever limit a Route starts with.
Route alert_route(std::string name, std::string method, std::string pattern, RouteHandler handler) {
  Route route{std::move(name), std::move(method), std::move(pattern), k_rank, std::move(handler)};
  route.body_limit = k_alert_body_limit;
  return route;
}

}  // namespace

std::vector<Route> alert_routes(const AccountStore& store, AlertService& alerts, FetchPool& pool) {
  // Each handler made below keeps its own shared_ptr to this object, so it lives until the last of
  // them is gone.
  auto routes = std::make_shared<const AlertRoutes>(store, alerts, pool);
  using Method = RouteOutcome (AlertRoutes::*)(const RouteRequest&, const Reply&) const;
  using Reading = RouteOutcome (AlertRoutes::*)(const RouteRequest&) const;
  // `bind` holds `routes` by reference and is used only inside this function; the handler it
  // returns copies the pointer, so it can outlive the call.
  auto bind = [&routes](Method method) -> RouteHandler {
    return [routes, method](const RouteRequest& request, const Reply& reply) {
      return ((*routes).*method)(request, reply);
    };
  };
  // Fits the methods without a Reply to the common handler signature by dropping that argument.
  auto bind_reading = [&routes](Reading method) -> RouteHandler {
    return [routes, method](const RouteRequest& request, const Reply&) {
      return ((*routes).*method)(request);
    };
  };
  const std::string base = "/api/accounts/<account>/";
  std::vector<Route> table;
  table.push_back(
      alert_route("alert rules", "GET", base + "rules", bind_reading(&AlertRoutes::list_rules)));
  table.push_back(
      alert_route("add alert rule", "POST", base + "rules", bind(&AlertRoutes::add_rule)));
  // A rule's own path changes it, and "/remove" after it removes it. `<id>` is piece 4 in both,
  // where target_of reads it.
  table.push_back(alert_route("change alert rule", "POST", base + "rules/<id>",
                              bind(&AlertRoutes::change_rule)));
  table.push_back(alert_route("remove alert rule", "POST", base + "rules/<id>/remove",
                              bind(&AlertRoutes::remove_rule)));
  table.push_back(alert_route("alert channels", "GET", base + "channels",
                              bind_reading(&AlertRoutes::list_channels)));
  table.push_back(
      alert_route("add alert channel", "POST", base + "channels", bind(&AlertRoutes::add_channel)));
  table.push_back(alert_route("change alert channel", "POST", base + "channels/<id>",
                              bind(&AlertRoutes::change_channel)));
  table.push_back(alert_route("remove alert channel", "POST", base + "channels/<id>/remove",
                              bind(&AlertRoutes::remove_channel)));
  table.push_back(alert_route("test alert channel", "POST", base + "channels/<id>/test",
                              bind(&AlertRoutes::test_channel)));
  return table;
}

}  // namespace bidwatch
