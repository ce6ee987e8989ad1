/*
 * Answers GET and PUT on an account's watchlist. GET writes the account's entries as one JSON
 * object keyed by auction address. PUT checks the body, turns it into an edit in which absent
 * members stay unset, and has the side store apply that edit. Both look the account up first, so
 * an unknown name gives a 404 before the watchlist or the body is looked at. A refused body
 * travels as a code and a line until it becomes a 400.
 */
#include "server/watch_routes.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "alerts/alert_fields.hpp"
#include "net/percent_coding.hpp"
#include "records/json_text.hpp"
#include "server/durable_answer.hpp"
#include "server/history_routes.hpp"
#include "server/refusal_line.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;

// Tried with the history's routes, before the static files.
constexpr int k_rank = -2;

// Only `auction` is required: the other three may be left out, and whatever is left out is not
// part of the edit.
constexpr std::string_view k_body_shape =
    R"(Expected {"auction": "<auction address>", "starred": true or false, )"
    R"("note": "<text>" or null, "max_price": <euros> or null})";

// A body the route refuses: the code and the line of its 400.
struct WatchRefusal {
  std::string code;
  std::string line;
};

Response bad_request(WatchRefusal refusal) {
  return refusal_line(400, refusal.code, std::move(refusal.line) + "\n");
}

WatchRefusal body_shape() { return {"watch_body", std::string(k_body_shape)}; }

// The characters of UTF-8 text: every byte but the continuation bytes.
std::size_t characters(std::string_view text) {
  // Continuation bytes have 10 as their top two bits. An e with an acute accent is C3 A9: A9
  // masked with C0 gives 80, so only C3 counts and the result is 1.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
  }));
}

bool holds_auction(const Account& account, const std::string& auction) {
  return std::any_of(account.queries.begin(), account.queries.end(),
                     [&](const auto& entry) { return entry.second.auctions.contains(auction); });
}

void append_entry(std::string& out, const WatchEntry& entry) {
  out += "{\"starred\":";
  out += entry.starred ? "true" : "false";
  out += ",\"note\":";
  append_json_string(out, entry.note);
  out += ",\"max_price\":";
  if (entry.max_price) {
    append_json_float(out, *entry.max_price);
  } else {
    out += "null";
  }
  out += ",\"set\":";
  append_json_integer(out, entry.set_at);
  out += '}';
}

RouteOutcome list(const AccountStore& store, const SideStore& history,
                  const RouteRequest& request) {
  // The pieces of the path are counted from 0: `api`, `accounts`, then the account's name, still
  // percent-encoded.
  auto name = percent_decode_utf8(request.pieces[2]);
  if (!name || !store.find(*name)) return Failure{404};
  const auto watched = history.watchlist(*name);
  std::vector<const std::pair<const std::string, WatchEntry>*> sorted;
  sorted.reserve(watched.size());
  for (const auto& entry : watched) sorted.push_back(&entry);
  // Sorting by address makes the output independent of the container's order. The pointers lead
  // into `watched`, which must stay unchanged until the last entry is appended.
  std::sort(sorted.begin(), sorted.end(), [](auto a, auto b) { return a->first < b->first; });
  std::string out = "{";
  for (const auto* entry : sorted) {
    // The text starts as the opening brace alone, so a size above 1 means an entry is already
    // there.
    if (out.size() > 1) out += ',';
    append_json_string(out, entry->first);
    out += ':';
    append_entry(out, entry->second);
  }
  out += '}';
  return Response{200, "application/json", std::move(out)};
}

// A price member as the alert rules take one: a number from 0 to k_max_price.
std::optional<float> price_of(const json::value& value) {
  // The parser picks the kind by how the number is written: 12 arrives as an int64, 12.5 as a
  // double, and a uint64 only when it is too large for an int64.
  double price = 0.0;
  if (value.is_double()) {
    price = value.as_double();
  } else if (value.is_int64()) {
    price = static_cast<double>(value.as_int64());
  } else if (value.is_uint64()) {
    price = static_cast<double>(value.as_uint64());
  } else {
    return std::nullopt;
  }
  // Tested on the double, before narrowing to float. Both ends are accepted, 0 as well as
  // k_max_price.
  if (!std::isfinite(price) || price < 0.0 || price > static_cast<double>(k_max_price)) {
    return std::nullopt;
  }
  return static_cast<float>(price);
}

// What the body changes; the error is what a 400 answers.
Result<WatchEdit, WatchRefusal> edit_of(const json::object& body) {
  // A member that is absent leaves its field of the edit untouched, which differs from null: a
  // null note becomes an empty text, and a null max_price an empty price. The first member found
  // wrong decides the refusal.
  WatchEdit edit;
  if (const json::value* starred = body.if_contains("starred")) {
    if (!starred->is_bool()) return body_shape();
    edit.starred = starred->as_bool();
  }
  if (const json::value* note = body.if_contains("note")) {
    if (!note->is_string() && !note->is_null()) return body_shape();
    edit.note = note->is_null() ? std::string() : std::string(note->as_string());
    if (characters(*edit.note) > k_max_watch_note) {
      return WatchRefusal{"note_too_long", "The note is longer than " +
                                               std::to_string(k_max_watch_note) + " characters"};
    }
  }
  if (const json::value* limit = body.if_contains("max_price")) {
    if (limit->is_null()) {
      edit.max_price = std::optional<float>();
    } else if (auto price = price_of(*limit)) {
      edit.max_price = price;
    } else {
      return WatchRefusal{"max_price_invalid", "The max_price is a number of euros from 0 to " +
                                                   std::to_string(k_max_price) + ", or null"};
    }
  }
  return edit;
}

RouteOutcome put(const AccountStore& store, SideStore& history, const RouteRequest& request) {
  auto name = percent_decode_utf8(request.pieces[2]);
  if (!name) return Failure{404};
  // Holding the shared pointer keeps the stored account alive until holds_auction has read it
  // below.
  const std::shared_ptr<const StoredAccount> stored = store.find(*name);
  if (!stored) return Failure{404};
  boost::system::error_code error;
  // With an error code passed in, bad JSON is reported there instead of thrown, so it ends in the
  // same 400 as a body that is no object.
  json::value parsed = json::parse(request.body, error);
  const json::object* body = !error && parsed.is_object() ? &parsed.as_object() : nullptr;
  const json::value* auction = body ? body->if_contains("auction") : nullptr;
  if (auction == nullptr || !auction->is_string() || auction->as_string().empty()) {
    return bad_request(body_shape());
  }
  auto edit = edit_of(*body);
  if (!edit) return bad_request(edit.error());
  const std::string address(auction->as_string());
  // Only an auction the account holds can be added; one it watches can always be changed.
  const std::optional<HistoryCommit> commit =
      history.edit_watch(*name, address, *edit, holds_auction(*stored->account, address));
  if (!commit) return Failure{404};
  return once_committed(history, *commit, Response{204, {}, std::string()});
}

Route watch_route(std::string name, std::string method, RouteHandler handler) {
  // Both routes share this path and differ by method, so the handlers can rely on the same
  // position of the account's name.
  Route route{std::move(name), std::move(method), "/api/accounts/<account>/watchlist", k_rank,
              std::move(handler)};
  route.body_limit = k_history_body_limit;
  return route;
}

}  // namespace

// The handlers keep references, so the store and the history must outlive the returned routes and
// every copy of them.
std::vector<Route> watch_routes(const AccountStore& store, SideStore& history) {
  std::vector<Route> routes;
  routes.push_back(watch_route("watchlist", "GET",
                               [&store, &history](const RouteRequest& request, const Reply&) {
                                 return list(store, history, request);
                               }));
  routes.push_back(watch_route("set watchlist", "PUT",
                               [&store, &history](const RouteRequest& request, const Reply&) {
                                 return put(store, history, request);
                               }));
  return routes;
}

}  // namespace bidwatch
