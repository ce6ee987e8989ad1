/*
 * Serves what the history knows about an account's searches and auctions as JSON, and takes small
 * changes to it. Each handler first looks up the account in the store, which it only reads, then
 * checks the query or body, and only then turns to the history. Reads build their JSON text by
 * hand through the append functions below. Changes go to the history and answer through
 * once_committed(), with an empty 204 as the answer for success.
 */
#include "server/history_routes.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "cycle/paced_marketplace.hpp"
#include "cycle/robots_policy.hpp"
#include "net/form_urlencoded.hpp"
#include "net/percent_coding.hpp"
#include "records/json_text.hpp"
#include "server/console_log.hpp"
#include "server/durable_answer.hpp"
#include "server/refusal_line.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;

// The history's routes are tried before the static files, after /save and /load.
constexpr int k_rank = -2;

Response json_answer(std::string body) {
  return Response{200, "application/json", std::move(body)};
}

Response bad_request(std::string_view code, std::string line) {
  // The newline is added here, so callers pass their line without one.
  return refusal_line(400, code, std::move(line) + "\n");
}

Response no_content() { return Response{204, {}, std::string()}; }

// The account of the request's third piece as the store holds it now; no value when the
// piece is not UTF-8 once decoded or the store has no such account.
struct NamedAccount {
  std::string name;
  // Shared ownership keeps this account alive until the handler returns, whatever the store does
  // with its entry meanwhile.
  std::shared_ptr<const Account> account;
};
std::optional<NamedAccount> account_of(const AccountStore& store, const RouteRequest& request) {
  // Counting from zero, the pieces are "api", "accounts" and the account. Every pattern registered
  // below has the account in this place, which is why one function can serve all handlers.
  auto name = percent_decode_utf8(request.pieces[2]);
  if (!name) return std::nullopt;
  const std::shared_ptr<const StoredAccount> stored = store.find(*name);
  if (!stored) return std::nullopt;
  return NamedAccount{std::move(*name), stored->account};
}

// Gives no value both for text that is not JSON and for valid JSON of another kind, such as an
// array or null, so callers have a single case to refuse. The error code overload keeps a
// malformed body from ending in an exception.
std::optional<json::object> body_object(std::string_view body) {
  boost::system::error_code error;
  json::value value = json::parse(body, error);
  if (error || !value.is_object()) return std::nullopt;
  return std::move(value.as_object());
}

// The string member `name`; no value when it is missing or no string.
std::optional<std::string> text_member(const json::object& object, std::string_view name) {
  const json::value* member = object.if_contains(name);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string(member->as_string());
}

// Narrows to float before printing, so statistics calculated as double come out with the precision
// of a float.
void append_price(std::string& out, double price) {
  append_json_float(out, static_cast<float>(price));
}

// `append` takes the output string and the bare value, so the JSON writers can be passed in
// directly.
template <class Value, class Append>
void append_nullable(std::string& out, const std::optional<Value>& value, Append append) {
  if (value) {
    append(out, *value);
  } else {
    out += "null";
  }
}

// Writes an object with the count and five prices. With a count of 0 all five are null, so a
// client cannot take the zeros of an empty sample for real prices.
void append_stats(std::string& out, const SoldStats& stats) {
  out += "{\"count\":";
  append_json_integer(out, static_cast<std::int64_t>(stats.count));
  const std::pair<const char*, double> values[] = {{"median", stats.median},
                                                   {"p25", stats.p25},
                                                   {"p75", stats.p75},
                                                   {"min", stats.min},
                                                   {"max", stats.max}};
  for (const auto& [name, value] : values) {
    out += ",\"";
    out += name;
    out += "\":";
    if (stats.count == 0) {
      out += "null";
    } else {
      append_price(out, value);
    }
  }
  out += '}';
}

// A search with no recorded check gives a bare null instead of an object. Within the object,
// status and error can each be null on their own.
void append_health(std::string& out, const std::optional<SearchHealth>& health) {
  if (!health) {
    out += "null";
    return;
  }
  out += "{\"checked\":";
  append_json_integer(out, health->checked);
  out += ",\"status\":";
  append_nullable(out, health->status, append_json_integer);
  out += ",\"error\":";
  append_nullable(out, health->error, append_json_string);
  out += ",\"rows\":";
  append_json_integer(out, health->rows);
  out += ",\"market_host\":";
  out += health->market_host ? "true" : "false";
  out += ",\"listing\":";
  out += health->listing ? "true" : "false";
  out += '}';
}

// What holds back the update cycle's fetch of the search at `address`, as the "wait" member
// of the searches route: null when nothing does.
void append_wait(std::string& out, const std::string& address, const FetchHolds& holds) {
  // robots.txt is asked first and ends the function, so an address that is both disallowed and
  // paced reports only robots_txt. Its "until" is null because no waiting time lifts the rule.
  if (holds.robots != nullptr && !holds.robots->allowed(address)) {
    out += R"({"reason":"robots_txt","until":null})";
    return;
  }
  if (holds.pacer != nullptr) {
    if (const auto wait = holds.pacer->wait_for(address)) {
      out += R"({"reason":)";
      append_json_string(out, wait_reason_name(wait->reason));
      out += R"(,"until":)" + std::to_string(wait->until) + '}';
      return;
    }
  }
  out += "null";
}

// The bid counts of the auctions of `query` that show one, as the "bids" member of the
// searches route: by auction address, in address order.
void append_bids(std::string& out, const Query& query) {
  std::vector<std::pair<std::string_view, int>> counts;
  for (const auto& [url, auction] : query.auctions) {
    // Tests whether a count is present, not its value: an auction with 0 bids is listed, one
    // without a count is left out. The views point into `query`, which outlives the list.
    if (auction.bids) counts.emplace_back(url, *auction.bids);
  }
  // Sorting makes the output independent of the order in which the auctions are stored.
  std::sort(counts.begin(), counts.end());
  out += '{';
  for (std::size_t i = 0; i < counts.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, counts[i].first);
    out += ':';
    append_json_integer(out, counts[i].second);
  }
  out += '}';
}

// The expected final prices of the running auctions of `query`, as the "expected" member of
// the searches route: by auction address, only those with a range.
void append_expected(std::string& out, const Query& query, const FinalRatios& ratios,
                     std::int64_t now) {
  std::vector<std::pair<std::string_view, ExpectedPrice>> ranges;
  for (const auto& [url, auction] : query.auctions) {
    if (auction.is_price_final) continue;
    // The last argument is how far the auction's timestamp lies ahead of `now`: 1000 against 400
    // gives 600. It turns negative once `now` has passed the timestamp while the price is not yet
    // final.
    if (auto range = expected_price(ratios, auction.price, auction.timestamp - now)) {
      ranges.emplace_back(url, *range);
    }
  }
  // Compares addresses only, so ExpectedPrice needs no ordering of its own.
  std::sort(ranges.begin(), ranges.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  out += '{';
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out += ',';
    append_json_string(out, ranges[i].first);
    out += ":{\"low\":";
    append_price(out, ranges[i].second.low);
    out += ",\"high\":";
    append_price(out, ranges[i].second.high);
    out += ",\"basis\":";
    append_json_integer(out, static_cast<std::int64_t>(ranges[i].second.basis));
    out += '}';
  }
  out += '}';
}

// Builds one object keyed by search address. The histories and final ratios are read for all
// addresses at once and matched by position, while names, dismissals and intervals are looked up
// by address and may lack an entry, which then gets a default.
RouteOutcome searches(const AccountStore& store, const SideStore& history, const FetchHolds& holds,
                      const RouteRequest& request) {
  auto named = account_of(store, request);
  if (!named) return Failure{404};
  std::vector<std::string> addresses;
  addresses.reserve(named->account->queries.size());
  for (const auto& [address, query] : named->account->queries) addresses.push_back(address);
  // Must come before the two reads below: their results are used by index, so reordering the
  // addresses afterwards would attach one search's figures to another.
  std::sort(addresses.begin(), addresses.end());

  auto histories = history.search_histories(named->name, addresses);
  auto ratios = history.final_ratios_of(named->name, addresses);
  // One failed read fails the whole answer, with no partial object sent. If both failed, the log
  // line carries the error of the histories.
  if (!histories || !ratios) {
    log_error("Reading the history of account " + named->name +
              " failed: " + (histories ? ratios.error() : histories.error()));
    return Failure{500};
  }
  // Taken once, so that every search in the answer is measured against the same moment.
  const std::int64_t now = history.now();
  const auto names = history.search_names(named->name);
  const DismissedAuctions dismissed = history.dismissed(named->name);
  const auto intervals = history.schedule().intervals(named->name);
  std::string out = "{";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const std::string& address = addresses[i];
    const SearchHistory& record = (*histories)[i];
    const auto name = names.find(address);
    const auto left_out = dismissed.find(address);
    const auto interval = intervals.find(address);
    if (i > 0) out += ',';
    append_json_string(out, address);
    out += ":{\"name\":";
    if (name == names.end()) {
      out += "null";
    } else {
      append_json_string(out, name->second);
    }
    out += ",\"title\":";
    // Unlike "name", the title is never null: without a given name it is derived from the address.
    append_json_string(out, name == names.end() ? search_title(address) : name->second);
    out += ",\"health\":";
    append_health(out, record.health);
    out += ",\"dismissed\":";
    append_json_integer(
        out, left_out == dismissed.end() ? 0 : static_cast<std::int64_t>(left_out->second.size()));
    out += ",\"interval\":";
    // A search without a stored interval is reported as every_cycle.
    append_json_string(out, interval_name(interval == intervals.end() ? SearchInterval::every_cycle
                                                                      : interval->second));
    out += ",\"sold\":{\"30\":";
    append_stats(out, record.sold_30);
    out += ",\"90\":";
    append_stats(out, record.sold_90);
    out += "},\"expected\":";
    // at() throws for an unknown key, which cannot happen here: the addresses were collected from
    // this same account object.
    const Query& query = named->account->queries.at(address);
    append_expected(out, query, (*ratios)[i], now);
    out += ",\"bids\":";
    append_bids(out, query);
    out += ",\"wait\":";
    append_wait(out, address, holds);
    out += '}';
  }
  out += '}';
  return json_answer(std::move(out));
}

// Each entry of `prices` becomes a two-item array, the integer first and the price second, in the
// order the history returned them. End and final price are null when not known.
std::string auction_json(const AuctionHistory& auction) {
  std::string out = "{\"auction\":";
  append_json_string(out, auction.url);
  out += ",\"description\":";
  append_json_string(out, auction.description);
  out += ",\"first_seen\":";
  append_json_integer(out, auction.first_seen);
  out += ",\"last_seen\":";
  append_json_integer(out, auction.last_seen);
  out += ",\"end\":";
  append_nullable(out, auction.end, append_json_integer);
  out += ",\"final_price\":";
  append_nullable(out, auction.final_price, append_price);
  out += ",\"prices\":[";
  for (std::size_t i = 0; i < auction.prices.size(); ++i) {
    if (i > 0) out += ',';
    out += '[';
    append_json_integer(out, auction.prices[i].first);
    out += ',';
    append_price(out, auction.prices[i].second);
    out += ']';
  }
  out += "]}";
  return out;
}

// Refusals come in a fixed order: 404 for the account, 400 for a missing or empty auction, 500 for
// a failed read, 404 for an auction the history does not know.
RouteOutcome auction_history(const AccountStore& store, const SideStore& history,
                             const RouteRequest& request) {
  auto named = account_of(store, request);
  if (!named) return Failure{404};
  auto auction = form_value(request.query, "auction");
  if (!auction || auction->empty())
    return bad_request("auction_missing", "Expected ?auction=<auction address>");
  // The search is optional: when the query has none, an empty optional is passed on instead of a
  // refusal.
  auto found = history.auction_history(named->name, *auction, form_value(request.query, "search"));
  if (!found) {
    log_error("Reading the history of account " + named->name + " failed: " + found.error());
    return Failure{500};
  }
  // The result has two layers. The outer one says whether the read worked, the inner one whether
  // the auction was found, hence the double dereference below.
  if (!*found) return Failure{404};
  return json_answer(auction_json(**found));
}

// Sets or takes away the name of one search. The account must have the search, or the answer is
// 404 and nothing is written.
RouteOutcome search_name(const AccountStore& store, SideStore& history,
                         const RouteRequest& request) {
  auto named = account_of(store, request);
  if (!named) return Failure{404};
  auto body = body_object(request.body);
  auto search = body ? text_member(*body, "search") : std::nullopt;
  // Kept as a pointer to tell a missing member from one of the wrong type. Missing, null and
  // string all pass; a number such as 5 is refused with 400.
  const json::value* name = body ? body->if_contains("name") : nullptr;
  if (!search || (name != nullptr && !name->is_string() && !name->is_null())) {
    return bad_request("name_body",
                       R"(Expected {"search": "<search address>", "name": "<name>" or null})");
  }
  if (!named->account->queries.contains(*search)) return Failure{404};
  // text_member() gives no value for a missing name as well as for null, so both reach the history
  // as the same request to remove it. `body` is known to hold an object here, since `search` came
  // out of it.
  return once_committed(history,
                        history.set_search_name(named->name, *search, text_member(*body, "name")),
                        no_content());
}

constexpr std::string_view k_interval_body =
    R"(Expected {"search": "<search address>", "interval": "every_cycle", "5m", "15m", "60m" )"
    R"(or "paused"})";

RouteOutcome search_interval(const AccountStore& store, SideStore& history,
                             const RouteRequest& request) {
  auto named = account_of(store, request);
  if (!named) return Failure{404};
  auto body = body_object(request.body);
  auto search = body ? text_member(*body, "search") : std::nullopt;
  auto given = body ? text_member(*body, "interval") : std::nullopt;
  if (!search || !given) return bad_request("interval_body", std::string(k_interval_body));
  // Tried only after both members are known to be strings, so a malformed body and an unknown
  // interval get different codes. The second refusal repeats the given word to the client.
  auto interval = interval_named(*given);
  if (!interval) {
    return bad_request("interval_unknown", "Unknown interval \"" + *given +
                                               "\": expected every_cycle, 5m, 15m, 60m or paused");
  }
  // Follows the body checks, so a bad interval for an unknown search answers 400, not 404.
  if (!named->account->queries.contains(*search)) return Failure{404};
  return once_committed(history, history.set_search_interval(named->name, *search, *interval),
                        no_content());
}

// The search is not looked up among the account's queries here, unlike for names and intervals:
// both addresses go to the history as given.
RouteOutcome undismiss(const AccountStore& store, SideStore& history, const RouteRequest& request) {
  auto named = account_of(store, request);
  if (!named) return Failure{404};
  auto body = body_object(request.body);
  auto search = body ? text_member(*body, "search") : std::nullopt;
  auto auction = body ? text_member(*body, "auction") : std::nullopt;
  if (!search || !auction) {
    return bad_request(
        "undismiss_body",
        R"(Expected {"search": "<search address>", "auction": "<auction address>"})");
  }
  return once_committed(history, history.undismiss(named->name, *search, *auction), no_content());
}

// Gives each route of this table the same rank and body limit, so a route added through it cannot
// miss either.
Route history_route(std::string name, std::string method, std::string pattern,
                    RouteHandler handler) {
  Route route{std::move(name), std::move(method), std::move(pattern), k_rank, std::move(handler)};
  route.body_limit = k_history_body_limit;
  return route;
}

}  // namespace

// For "/s?q=red+bike#top" the part after the question mark is "q=red+bike#top", the fragment is
// cut off, and the decoded title is "red bike". Without a question mark, or with a missing or
// empty q, the whole address is the title.
std::string search_title(std::string_view address) {
  const std::size_t question = address.find('?');
  if (question != std::string_view::npos) {
    std::string_view query = address.substr(question + 1);
    // When there is no '#', find() returns npos and substr() keeps the whole query.
    query = query.substr(0, query.find('#'));
    if (auto words = form_value(query, "q"); words && !words->empty()) return *words;
  }
  return std::string(address);
}

// The handlers hold references to `store` and `history`, so both must live as long as the returned
// routes. `holds` is copied into the first handler, but only as two pointers, so what they point
// to must live as long too.
std::vector<Route> history_routes(const AccountStore& store, SideStore& history, FetchHolds holds) {
  std::vector<Route> routes;
  routes.push_back(
      history_route("history searches", "GET", "/api/accounts/<account>/searches",
                    [&store, &history, holds](const RouteRequest& request, const Reply&) {
                      return searches(store, history, holds, request);
                    }));
  routes.push_back(history_route("history auction", "GET", "/api/accounts/<account>/history",
                                 [&store, &history](const RouteRequest& request, const Reply&) {
                                   return auction_history(store, history, request);
                                 }));
  routes.push_back(history_route("search name", "PUT", "/api/accounts/<account>/search-name",
                                 [&store, &history](const RouteRequest& request, const Reply&) {
                                   return search_name(store, history, request);
                                 }));
  routes.push_back(history_route("search interval", "PUT",
                                 "/api/accounts/<account>/searches/interval",
                                 [&store, &history](const RouteRequest& request, const Reply&) {
                                   return search_interval(store, history, request);
                                 }));
  routes.push_back(history_route("undismiss", "POST", "/api/accounts/<account>/undismiss",
                                 [&store, &history](const RouteRequest& request, const Reply&) {
                                   return undismiss(store, history, request);
                                 }));
  return routes;
}

}  // namespace bidwatch
