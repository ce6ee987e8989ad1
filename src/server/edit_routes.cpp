#include "server/edit_routes.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "net/percent_coding.hpp"
#include "records/json_writer.hpp"
#include "scrape/search_template.hpp"
#include "server/console_log.hpp"
#include "server/durable_answer.hpp"
#include "server/refusal_line.hpp"
#include "store/account_edits.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;

constexpr int k_edit_rank = -1;

// An answer of one line of text that says what is wrong, and its code.
struct Refusal {
  int status = 400;
  std::string code;
  std::string line;
};

Response refused(Refusal refusal) {
  return refusal_line(refusal.status, refusal.code, std::move(refusal.line));
}

// An edit as requested: the account the path names and the body's members.
struct EditRequest {
  std::string account;
  std::string search;
  std::string auction;                 // only for a dismissal
  std::optional<std::string> words{};  // only for an addition by words, in place of the search
};

enum class Members { search, search_and_auction, search_or_words };

// The account name of a path piece, percent-decoded as the load route decodes it.
std::optional<std::string> account_name(std::string_view piece) {
  auto name = percent_decode_utf8(piece);
  if (!name) {
    log_warning("Path parameter `account` is not valid UTF-8 once decoded: " + std::string(piece));
  }
  return name;
}

Result<std::string, Refusal> string_member(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value)
    return Refusal{400, "member_missing", "The body has no member `" + std::string(key) + "`"};
  const json::string* text = value->if_string();
  if (!text)
    return Refusal{400, "member_not_string",
                   "The member `" + std::string(key) + "` is not a string"};
  return std::string(text->data(), text->size());
}

Result<EditRequest, Refusal> read_body(std::string_view body, Members members) {
  if (body.size() > k_edit_body_limit) {
    return Refusal{413, "body_too_large",
                   "The body is over " + std::to_string(k_edit_body_limit) + " bytes"};
  }
  boost::system::error_code error;
  json::value value = json::parse(body, error);
  if (error) return Refusal{400, "body_not_json", "The body is not JSON: " + error.message()};
  const json::object* object = value.if_object();
  if (!object) return Refusal{400, "body_not_object", "The body is not a JSON object"};
  EditRequest request;
  if (members == Members::search_or_words && !object->contains("search") &&
      object->contains("words")) {
    auto words = string_member(*object, "words");
    if (!words) return words.error();
    request.words = std::move(words).value();
    return request;
  }
  auto search = string_member(*object, "search");
  if (!search) return search.error();
  request.search = std::move(search).value();
  if (members != Members::search_and_auction) return request;
  auto auction = string_member(*object, "auction");
  if (!auction) return auction.error();
  request.auction = std::move(auction).value();
  return request;
}

// What the load route answers for the account after the edit, once the accounts file holds
// it (once_on_disk); 404 when there is none.
Response edit_answer(std::optional<EditedAccount> edited, AccountsFileWriter* file_writer) {
  if (!edited) return refused({404, "account_unknown", "The account is unknown"});
  return once_on_disk(file_writer,
                      {200, "application/json", to_compact_json(edited->account->queries)});
}

// The address of the search to add: the one given, or the one `search_template` makes of
// the words.
Result<std::string, Refusal> address_to_add(const EditRequest& request,
                                            const std::string& search_template) {
  if (!request.words) {
    auto address = typed_search_address(request.search);
    if (!address) return Refusal{400, address.error().code, address.error().reason};
    return std::move(address).value();
  }
  if (search_template.empty()) {
    return Refusal{400, "words_not_set_up",
                   "Words need the setting search_address of [market]; give an address"};
  }
  auto address = search_from_words(search_template, *request.words);
  if (!address) return Refusal{400, address.error().code, address.error().reason};
  return std::move(address).value();
}

// The hook an edit that drops auctions tells: `dismiss` when given, else one that records
// them in `history` and keeps the commit in `recorded`; none without either.
DismissHook recording_dismissals(const DismissHook& dismiss, SideStore* history,
                                 std::optional<HistoryCommit>& recorded) {
  if (dismiss || history == nullptr) return dismiss;
  return [history, &recorded](const std::string& account, const std::string& search,
                              const std::vector<std::string>& auctions) {
    recorded = history->dismiss(account, search, auctions);
  };
}

// edit_answer, and once the accounts file holds the edit, once bidwatch.db holds the
// dismissals `recorded` of it too.
Response dismissing_answer(std::optional<EditedAccount> edited, AccountsFileWriter* file_writer,
                           const SideStore* history, const std::optional<HistoryCommit>& recorded) {
  Response answer = edit_answer(std::move(edited), file_writer);
  if (answer.status != 200 || history == nullptr || !recorded) return answer;
  return once_committed(*history, *recorded, std::move(answer));
}

using Edit = std::function<Response(const EditRequest&)>;

Route edit_route(std::string name, std::string pattern, Members members, Edit edit) {
  Route route{
      std::move(name), "POST", std::move(pattern), k_edit_rank,
      [members, edit = std::move(edit)](const RouteRequest& request, const Reply&) -> RouteOutcome {
        auto account = account_name(request.pieces[2]);
        if (!account) return Decline{};
        auto body = read_body(request.body, members);
        if (!body) return refused(body.error());
        body->account = std::move(*account);
        return edit(*body);
      }};
  // A longer body is refused by the route table, with the line read_body gives.
  route.body_limit = k_edit_body_limit;
  return route;
}

}  // namespace

std::vector<Route> edit_routes(AccountStore& store, const DismissHook& dismiss,
                               const SearchHook& added, const std::string& search_template,
                               AccountsFileWriter* file_writer, SideStore* history) {
  std::vector<Route> routes;
  const std::string base = "/api/accounts/<account>/";
  routes.push_back(edit_route(
      "add_search", base + "searches", Members::search_or_words,
      [&store, added, search_template, file_writer](const EditRequest& request) {
        auto address = address_to_add(request, search_template);
        if (!address) return refused(address.error());
        return edit_answer(add_search(store, request.account, *address, added), file_writer);
      }));
  routes.push_back(edit_route(
      "remove_search", base + "searches/remove", Members::search,
      [&store, file_writer](const EditRequest& request) {
        return edit_answer(remove_search(store, request.account, request.search), file_writer);
      }));
  routes.push_back(edit_route(
      "dismiss", base + "dismiss", Members::search_and_auction,
      [&store, dismiss, file_writer, history](const EditRequest& request) {
        std::optional<HistoryCommit> recorded;
        auto edited = drop_auction(store, request.account, request.search, request.auction,
                                   recording_dismissals(dismiss, history, recorded));
        return dismissing_answer(std::move(edited), file_writer, history, recorded);
      }));
  routes.push_back(
      edit_route("clear_ended", base + "clear-ended", Members::search,
                 [&store, dismiss, file_writer, history](const EditRequest& request) {
                   std::optional<HistoryCommit> recorded;
                   auto edited = clear_ended(store, request.account, request.search,
                                             recording_dismissals(dismiss, history, recorded));
                   return dismissing_answer(std::move(edited), file_writer, history, recorded);
                 }));
  return routes;
}

}  // namespace bidwatch
