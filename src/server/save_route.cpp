#include "server/save_route.hpp"

#include <cstdio>
#include <source_location>
#include <string_view>

#include "main/store.hpp"
#include "query/base/utf8.hpp"
#include "query/records/json_reader.hpp"
#include "query/records/json_writer.hpp"
#include "server/console_log.hpp"

namespace bidwatch {
namespace {

// Writes a dump of records: one field per line, nested records indented below.
class Dump {
 public:
  explicit Dump(std::string& out) : out_(out) {}

  void accounts(const AccountMap& map) {
    open("{");
    for (const auto& [name, account] : map) {
      key(name);
      out_ += "Account {";
      ++depth_;
      field("queries");
      queries(account.queries);
      close("}");
    }
    close("}");
  }

 private:
  void queries(const QueryMap& map) {
    open("{");
    for (const auto& [url, query] : map) {
      key(url);
      out_ += "Query {";
      ++depth_;
      field("auctions");
      auctions(query.auctions);
      field("avg_price");
      append_json_float(out_, query.avg_price);
      out_ += ',';
      close("}");
    }
    close("}");
  }

  void auctions(const AuctionMap& map) {
    open("{");
    for (const auto& [url, a] : map) {
      key(url);
      out_ += "Auction {";
      ++depth_;
      field("price");
      append_json_float(out_, a.price);
      out_ += ',';
      text_field("desc", a.desc);
      text_field("gcal", a.gcal);
      text_field("thumb", a.thumb);
      number_field("remaining", a.remaining);
      text_field("url", a.url);
      number_field("timestamp", a.timestamp);
      field("is_price_final");
      out_ += a.is_price_final ? "true," : "false,";
      close("}");
    }
    close("}");
  }

  void open(std::string_view brace) {
    out_ += brace;
    ++depth_;
  }
  void close(std::string_view brace) {
    --depth_;
    newline();
    out_ += brace;
    if (depth_ > 0) out_ += ',';
  }
  void newline() {
    out_ += '\n';
    out_.append(4 * static_cast<std::size_t>(depth_), ' ');
  }
  void key(std::string_view name) {
    newline();
    append_json_string(out_, name);
    out_ += ": ";
  }
  void field(std::string_view name) {
    newline();
    out_ += name;
    out_ += ": ";
  }
  void text_field(std::string_view name, std::string_view value) {
    field(name);
    append_json_string(out_, value);
    out_ += ',';
  }
  void number_field(std::string_view name, std::int64_t value) {
    field(name);
    out_ += std::to_string(value);
    out_ += ',';
  }

  std::string& out_;
  int depth_ = 0;
};

// The source file from the project's root on, which reads better than a build path.
std::string_view project_path(std::string_view file) {
  std::size_t src = file.rfind("src/");
  return src == std::string_view::npos ? file : file.substr(src);
}

void trace(const AccountMap& accounts,
           std::source_location where = std::source_location::current()) {
  std::string out = "[";
  out += project_path(where.file_name());
  out += ':';
  out += std::to_string(where.line());
  out += "] accounts = ";
  Dump(out).accounts(accounts);
  out += '\n';
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

RouteOutcome handle_save(AccountStore& store, std::string_view body, std::size_t json_limit) {
  // Bytes beyond the limit are not read; what is left is parsed as if it were all.
  body = body.substr(0, json_limit);
  if (!is_valid_utf8(body)) return Failure{400};
  auto accounts = read_account_map(body);
  if (!accounts) {
    const JsonError& error = accounts.error();
    log_error("Couldn't parse JSON body: " + error.describe());
    return Failure{error.kind == JsonErrorKind::shape ? 422 : 400};
  }
  trace(*accounts);
  return Response{200, "text/plain; charset=utf-8", save(store, std::move(accounts).value())};
}

}  // namespace

std::string save(AccountStore& store, AccountMap accounts) {
  store.put_saved(std::move(accounts));
  return "Inserted";
}

Route save_route(AccountStore& store, std::size_t json_limit) {
  Route route{"save", "POST", "/save", -4,
              [&store, json_limit](const RouteRequest& request, const Reply&) {
                return handle_save(store, request.body, json_limit);
              }};
  route.body_limit = json_limit;
  return route;
}

}  // namespace bidwatch
