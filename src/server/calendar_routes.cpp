/*
 * Serves an account's calendar feed and manages the token that opens it. Making a token answers
 * with its plain text and the feed's path, while the side store is given only its hash; the feed
 * later checks the token in its query against that hash. The account store decides which accounts
 * exist, and the side store holds tokens and watchlists. The token routes look up the account
 * first, whereas the feed checks the token first. The handlers hold both stores by reference, so
 * these must outlive the routes.
 */
#include "server/calendar_routes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "net/form_urlencoded.hpp"
#include "net/percent_coding.hpp"
#include "records/json_text.hpp"
#include "server/calendar_feed.hpp"
#include "server/calendar_token.hpp"
#include "server/durable_answer.hpp"
#include "server/history_routes.hpp"
#include "server/refusal_line.hpp"

namespace bidwatch {
namespace {

// Tried with the history's routes, before the static files.
constexpr int k_rank = -2;

constexpr std::string_view k_only_starred = "starred";

// The account a request's "<account>" piece names, when the store holds it.
std::optional<std::string> held_account(const AccountStore& store, const RouteRequest& request) {
  auto name = percent_decode_utf8(request.pieces[2]);
  if (!name || !store.find(*name)) return std::nullopt;
  return name;
}

// Tells whether a token is kept and when it was made, but neither the token nor its hash. Without
// one the body is {"set":false,"made":null}.
RouteOutcome token_state(const AccountStore& store, const SideStore& history,
                         const RouteRequest& request) {
  const auto name = held_account(store, request);
  if (!name) return Failure{404};
  const std::optional<CalendarToken> token = history.calendar_token(*name);
  std::string out = "{\"set\":";
  out += token ? "true" : "false";
  out += ",\"made\":";
  if (token) {
    append_json_integer(out, token->made_at);
  } else {
    out += "null";
  }
  out += '}';
  return Response{200, "application/json", std::move(out)};
}

RouteOutcome make_token(const AccountStore& store, SideStore& history,
                        const RouteRequest& request) {
  const auto name = held_account(store, request);
  if (!name) return Failure{404};
  std::optional<MadeCalendarToken> made = make_calendar_token();
  // Nothing has been stored at this point, so a token kept from before stays as it was.
  if (!made) return Failure{500};
  // Read once, so that the time stored and the time answered are the same.
  const std::int64_t now = history.now();
  const HistoryCommit commit = history.set_calendar_token(*name, CalendarToken{made->hash, now});
  std::string out = "{\"token\":";
  append_json_string(out, made->token);
  out += ",\"path\":";
  append_json_string(out, calendar_feed_path(*name, made->token));
  out += ",\"made\":";
  append_json_integer(out, now);
  out += '}';
  // The answer goes through once_committed with the commit of the change instead of being returned
  // directly. "no-store" tells caches not to keep a body that carries the token.
  return once_committed(
      history, commit,
      Response{200, "application/json", std::move(out), {{"Cache-Control", "no-store"}}});
}

// Storing none withdraws the feed, since `admitted` needs a kept token. Whether one was kept is
// not looked at, so a second removal takes the same path as the first.
RouteOutcome remove_token(const AccountStore& store, SideStore& history,
                          const RouteRequest& request) {
  const auto name = held_account(store, request);
  if (!name) return Failure{404};
  return once_committed(history, history.set_calendar_token(*name, std::nullopt),
                        Response{204, {}, std::string()});
}

// Whether the request's token is the one kept for `name`. The presented token is hashed
// and compared whether or not one is kept, so that the time taken tells nothing.
bool admitted(const SideStore& history, const std::string& name, const RouteRequest& request) {
  const std::optional<std::string> presented = form_value(request.query, "token");
  const std::optional<CalendarToken> kept = history.calendar_token(name);
  const bool matches = calendar_token_matches(presented.value_or(""), kept ? kept->hash : "");
  // Both must be present besides the match, so the empty text passed above for a missing one can
  // never admit a request by itself.
  return presented && kept && matches;
}

// The feed's language: `lang` of the query, else the service's; none for another `lang`.
std::optional<Language> feed_language(const RouteRequest& request, Language otherwise) {
  const std::optional<std::string> named = form_value(request.query, "lang");
  if (!named) return otherwise;
  return parse_language(*named);
}

// The auctions `name` starred in its watchlist.
std::unordered_set<std::string> starred_auctions(const SideStore& history,
                                                 const std::string& name) {
  std::unordered_set<std::string> starred;
  for (const auto& [auction, entry] : history.watchlist(name)) {
    if (entry.starred) starred.insert(auction);
  }
  return starred;
}

// A missing or wrong token and an unknown account all give the same 404. The other parameters are
// checked after the token, so only a caller who holds it sees the 400 answers.
RouteOutcome feed(const AccountStore& store, const SideStore& history, Language language,
                  const RouteRequest& request) {
  auto name = percent_decode_utf8(request.pieces[2]);
  if (!name || !admitted(history, *name, request)) return Failure{404};
  // A pointer copy under the store's lock; the feed is made from the account outside it.
  const std::shared_ptr<const StoredAccount> stored = store.find(*name);
  // The token is looked up by name in the side store, so a match does not prove that the account
  // store holds the account.
  if (!stored) return Failure{404};
  const std::optional<std::string> only = form_value(request.query, "only");
  if (only && *only != k_only_starred) {
    return refusal_line(400, "calendar_only", "Expected only=starred, or no only\n");
  }
  const std::optional<Language> chosen = feed_language(request, language);
  if (!chosen) {
    return refusal_line(400, "calendar_lang", "Expected lang=de or lang=en, or no lang\n");
  }
  // Two cases must stay apart: without `only` the pointer passed on is null and the feed takes
  // every running auction, while an account that starred nothing passes an empty set and gets a
  // feed without events.
  std::optional<std::unordered_set<std::string>> starred;
  if (only) starred = starred_auctions(history, *name);
  std::string text =
      calendar_feed(*name, *stored->account, starred ? &*starred : nullptr, history.now(), *chosen);
  return Response{
      200, "text/calendar; charset=utf-8", std::move(text), {{"Cache-Control", "no-store"}}};
}

Route calendar_route(std::string name, std::string method, std::string pattern,
                     RouteHandler handler) {
  Route route{std::move(name), std::move(method), std::move(pattern), k_rank, std::move(handler)};
  route.body_limit = k_history_body_limit;
  return route;
}

// The characters RFC 3986 calls unreserved. The ranges are written out because isalnum depends on
// the locale and could let other bytes through.
bool stays_in_path_piece(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

// Encodes the account byte by byte, so that a slash in a name cannot split the path piece: "a/b"
// becomes "a%2Fb", and a space, 0x20, becomes "%20" from its high half 2 and low half 0. A letter
// outside ASCII gives one escape for each of its UTF-8 bytes.
std::string calendar_feed_path(std::string_view account, std::string_view token) {
  constexpr std::string_view k_hex = "0123456789ABCDEF";
  std::string path = "/api/accounts/";
  for (char byte : account) {
    const auto c = static_cast<unsigned char>(byte);
    // Where char is signed, a byte from 0x80 up would be negative and its shift would index
    // outside k_hex.
    if (stays_in_path_piece(c)) {
      path += byte;
    } else {
      path += '%';
      path += k_hex[c >> 4];
      path += k_hex[c & 0x0F];
    }
  }
  // Form encoding matches form_value, which reads the token back in `admitted`.
  return path + "/calendar.ics?token=" + form_urlencode(token);
}

std::vector<Route> calendar_token_routes(const AccountStore& store, SideStore& history) {
  const std::string pattern = "/api/accounts/<account>/calendar";
  std::vector<Route> routes;
  routes.push_back(calendar_route("calendar token", "GET", pattern,
                                  [&store, &history](const RouteRequest& request, const Reply&) {
                                    return token_state(store, history, request);
                                  }));
  routes.push_back(calendar_route("make calendar token", "POST", pattern,
                                  [&store, &history](const RouteRequest& request, const Reply&) {
                                    return make_token(store, history, request);
                                  }));
  routes.push_back(calendar_route("remove calendar token", "POST", pattern + "/remove",
                                  [&store, &history](const RouteRequest& request, const Reply&) {
                                    return remove_token(store, history, request);
                                  }));
  return routes;
}

// `language` is copied into the handler and serves requests that name no `lang`. The side store is
// const here, as the feed only reads it.
Route calendar_feed_route(const AccountStore& store, const SideStore& history, Language language) {
  return calendar_route("calendar feed", "GET", "/api/accounts/<account>/calendar.ics",
                        [&store, &history, language](const RouteRequest& request, const Reply&) {
                          return feed(store, history, language, request);
                        });
}

}  // namespace bidwatch
