#include "server/save_route.hpp"

#include <string_view>
#include <utility>

#include "records/json_reader.hpp"
#include "records/record_dump.hpp"
#include "server/console_log.hpp"
#include "server/durable_answer.hpp"
#include "server/trace_writer.hpp"

namespace bidwatch {
namespace {

// The source file from the project's root on, which reads better than a build path.
std::string_view project_path(std::string_view file) {
  std::size_t src = file.rfind("src/");
  return src == std::string_view::npos ? file : file.substr(src);
}

// The caller's place through the compilers' builtins: clang 14 has no std::source_location.
void trace(const AccountMap& accounts, const char* file = __builtin_FILE(),
           int line = __builtin_LINE()) {
  std::string out = "[";
  out += project_path(file);
  out += ':';
  out += std::to_string(line);
  out += "] accounts = ";
  append_record_dump(out, accounts);
  out += '\n';
  save_trace_writer().write(std::move(out));
}

RouteOutcome handle_save(AccountStore& store, const RouteRequest& request, std::size_t json_limit,
                         const SaveCheck& may_save, ProcessMetrics& metrics, bool traced) {
  // Bytes beyond the limit are not read; what is left is parsed as if it were all.
  std::string_view body = request.body.substr(0, json_limit);
  auto accounts = read_account_map(body);
  if (!accounts) {
    const JsonError& error = accounts.error();
    // Bytes that are not UTF-8 are refused without a word, as no JSON text.
    if (error.kind == JsonErrorKind::invalid_utf8) return Failure{400};
    log_error("Couldn't parse JSON body: " + error.describe());
    return Failure{error.kind == JsonErrorKind::shape ? 422 : 400};
  }
  if (may_save && !may_save(request, *accounts)) return Failure{403};
  if (traced) trace(*accounts);
  std::string inserted = save(store, std::move(accounts).value());
  metrics.saves.fetch_add(1, std::memory_order_relaxed);
  return Response{200, "text/plain; charset=utf-8", std::move(inserted)};
}

}  // namespace

std::string save(AccountStore& store, AccountMap accounts) {
  store.put_saved(std::move(accounts));
  return "Inserted";
}

namespace {

// `may_save`, and once it lets a body through, each search that the body adds to an account
// of `store` told to `added`, before the put.
SaveCheck telling_added_searches(SaveCheck may_save, const AccountStore& store, SearchHook added) {
  if (!added) return may_save;
  return [may_save = std::move(may_save), &store, added = std::move(added)](
             const RouteRequest& request, const AccountMap& accounts) {
    if (may_save && !may_save(request, accounts)) return false;
    for (const auto& [name, account] : accounts) {
      const std::shared_ptr<const StoredAccount> stored = store.find(name);
      tell_added_searches(name, stored ? stored->account.get() : nullptr, account, added);
    }
    return true;
  };
}

}  // namespace

Route save_route(AccountStore& store, std::size_t json_limit, SaveCheck may_save,
                 ProcessMetrics& metrics, bool traced, SearchHook added,
                 AccountsFileWriter* file_writer) {
  may_save = telling_added_searches(std::move(may_save), store, std::move(added));
  Route route{"save", "POST", "/save", -4,
              [&store, json_limit, may_save = std::move(may_save), &metrics, traced, file_writer](
                  const RouteRequest& request, const Reply&) {
                RouteOutcome outcome =
                    handle_save(store, request, json_limit, may_save, metrics, traced);
                // Only a body put waits for the disk; a refusal put nothing.
                auto* put = std::get_if<Response>(&outcome);
                if (put == nullptr) return outcome;
                return RouteOutcome(once_on_disk(file_writer, std::move(*put)));
              }};
  route.body_limit = json_limit;
  return route;
}

}  // namespace bidwatch
