/*
 * Answers two requests: one tells whether a search template is set, the other checks one search of
 * an account at once. For a check, the handler decodes the account name, reads the search out of
 * the JSON body and looks the account up, then queues the check on the pool and returns Deferred.
 * The job on the pool runs the checker, and its outcome becomes the answer, sent through the
 * Reply. Refusals found before queueing are returned directly, so each path answers either by
 * return value or through the Reply.
 */
#include "server/search_check_route.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "net/percent_coding.hpp"
#include "records/json_writer.hpp"
#include "server/console_log.hpp"
#include "server/edit_routes.hpp"
#include "server/error_page.hpp"
#include "server/refusal_line.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;

// Beside the edits of an account.
constexpr int k_rank = -1;

Response line_answer(int status, std::string_view code, std::string line) {
  return refusal_line(status, code, std::move(line));
}

// The search the body names, or the answer that refuses the body.
std::variant<std::string, Response> search_of(std::string_view body) {
  if (body.size() > k_edit_body_limit) {
    return line_answer(413, "body_too_large",
                       "The body is over " + std::to_string(k_edit_body_limit) + " bytes");
  }
  // With an error code to fill, malformed JSON is reported here and becomes a 400 instead of an
  // exception.
  boost::system::error_code error;
  json::value value = json::parse(body, error);
  if (error) return line_answer(400, "body_not_json", "The body is not JSON: " + error.message());
  const json::object* object = value.if_object();
  if (!object) return line_answer(400, "body_not_object", "The body is not a JSON object");
  const json::value* search = object->if_contains("search");
  if (!search) return line_answer(400, "member_missing", "The body has no member `search`");
  const json::string* text = search->if_string();
  if (!text) return line_answer(400, "member_not_string", "The member `search` is not a string");
  return std::string(text->data(), text->size());
}

// The answer to a check that went as `outcome`.
Response check_answer(const AccountStore& store, const std::string& account, CheckOutcome outcome) {
  switch (outcome) {
    // The account is looked up again, since it may have left the store while the check ran; it
    // then gets the same 404 as an account unknown from the start.
    case CheckOutcome::checked: {
      auto stored = store.find(account);
      if (!stored) return line_answer(404, "account_unknown", "The account is unknown");
      return {200, "application/json", *load_body(*stored)};
    }
    case CheckOutcome::unknown_account:
      return line_answer(404, "account_unknown", "The account is unknown");
    case CheckOutcome::unknown_search:
      return line_answer(404, "search_unknown", "The account has no such search");
    case CheckOutcome::busy:
      return line_answer(409, "check_busy",
                         "A refresh of the account runs already; try again in a few seconds");
    case CheckOutcome::changed:
      return line_answer(409, "check_changed", "The account changed during the check; try again");
    case CheckOutcome::failed:
      return error_response(500);
    case CheckOutcome::stopped:
      return error_response(503);
  }
  // Reached only by a value outside the enumerators handled above.
  return error_response(500);
}

}  // namespace

// The body depends only on the template, so it is built once and captured by value;
// `search_template` need not outlive this call.
Route market_route(const std::string& search_template) {
  const std::string body =
      std::string("{\"search_address\":") + (search_template.empty() ? "false" : "true") + "}";
  return {"market", "GET", "/api/market", k_rank, [body](const RouteRequest&, const Reply&) {
            return RouteOutcome(Response{200, "application/json", body});
          }};
}

Route search_check_route(AccountStore& store, SearchChecker check, FetchPool& pool) {
  Route route{
      "check_search", "POST", "/api/accounts/<account>/searches/check", k_rank,
      [&store, check = std::move(check), &pool](const RouteRequest& request,
                                                const Reply& reply) -> RouteOutcome {
        auto account = percent_decode_utf8(request.pieces[2]);
        if (!account) {
          log_warning("Path parameter `account` is not valid UTF-8 once decoded: " +
                      std::string(request.pieces[2]));
          return Decline{};
        }
        // The body is judged before the account is looked up, so a bad body sent for an unknown
        // account gets its 400 or 413 and not the 404.
        auto search = search_of(request.body);
        if (auto* refusal = std::get_if<Response>(&search)) return std::move(*refusal);
        if (!store.find(*account))
          return line_answer(404, "account_unknown", "The account is unknown");
        // The job may run after this request is over, so it owns copies of the name, the search
        // and the Reply; only `store` is held by reference. The second callable answers 503 in
        // place of the job.
        const bool queued = pool.post(
            [&store, check, reply, name = *account, target = std::get<std::string>(search)] {
              // Deferred has been promised by now, so a throwing check must still reply, or the
              // client would wait until its connection runs out of time.
              try {
                reply(check_answer(store, name, check(name, target)));
              } catch (const std::exception& e) {
                log_error("Checking a search of account " + name + " failed: " + e.what());
                reply(error_response(500));
              }
            },
            [reply] { reply(error_response(503)); });
        // A job that was not queued is answered by the return value; Deferred is returned only
        // when the Reply is to bring the answer.
        if (!queued) return Failure{503};
        return Deferred{};
      }};
  // A longer body is refused by the route table, with the line search_of gives.
  route.body_limit = k_edit_body_limit;
  return route;
}

}  // namespace bidwatch
