#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/limits.hpp"
#include "base/status.hpp"
#include "base/unique_fd.hpp"

namespace bidwatch {

// An open regular file sent as a body, with its size known up front.
struct FileBody {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::shared_ptr<const void> hold{};  // given back when the send is over, however it ends
};

// A body made once and shared by every answer that sends it; sent without a copy.
using SharedBody = std::shared_ptr<const std::string>;

// A header field of an answer beyond those the server writes itself.
struct HeaderField {
  std::string name;
  std::string value;
};

struct Response {
  int status = 200;
  std::string content_type;                              // no Content-Type header when empty
  std::variant<std::string, FileBody, SharedBody> body;  // a null SharedBody is empty
  std::vector<HeaderField> headers{};
  std::chrono::milliseconds delay{0};  // the server waits this long before it sends the answer
};

// The server answers with its default error page for `status`.
struct Failure {
  int status = 500;
};

// Not this route: the next candidate is tried.
struct Decline {};

// The handler keeps the `Reply` and sends the response later, from any thread.
struct Deferred {};

using RouteOutcome = std::variant<Response, Failure, Decline, Deferred>;

// Sends the response of a deferred request; to be called exactly once.
using Reply = std::function<void(Response)>;

// What access control found a request may do (server/access_control.hpp).
struct AccessGrant;

// Where a request came from, beside its request line and body.
struct RequestSender {
  std::string_view peer;           // the client's IP address as text; empty when unknown
  std::string_view authorization;  // the Authorization header's value; empty when none came
  bool body_cut = false;           // the body was longer than the route's body limit
};

// What a handler sees of a request.
struct RouteRequest {
  std::string_view method;               // HEAD arrives as GET
  std::vector<std::string_view> pieces;  // the path's raw (percent-encoded) pieces
  std::string_view query;                // after "?", unread by every route
  std::string_view body;                 // at most the route's body limit
  bool body_cut = false;                 // the body was longer, and what is beyond was not kept
  std::string_view peer;                 // as RequestSender
  std::string_view authorization;        // as RequestSender
  const AccessGrant* grant = nullptr;    // set by access control on the routes it guards
};

using RouteHandler = std::function<RouteOutcome(const RouteRequest&, const Reply&)>;

struct Route {
  std::string name;
  std::string method;
  std::string pattern;  // e.g. "/load/<account>", "/<path..>", "/"
  int rank = 0;         // lower ranks are tried first
  RouteHandler handler;
  std::size_t body_limit = k_max_body_bytes;  // the most bytes of a body the handler is given
  // A health probe, polled every few seconds: its answers, an error status included, are
  // logged as information, not as warnings.
  bool probe = false;
};

// The answers the server sent for one route, counted by status class as they are sent.
class RouteAnswers {
 public:
  RouteAnswers(std::string name, bool probe) : name_(std::move(name)), probe_(probe) {}

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] bool probe() const { return probe_; }
  // Counts one answer of `status`, lock-free: 1xx among 2xx, 600 and above among 5xx.
  void count(int status);
  // The answers counted in `status_class`, 2 (2xx) to 5 (5xx).
  [[nodiscard]] std::uint64_t answered(int status_class) const;

 private:
  const std::string name_;
  const bool probe_;
  std::array<std::atomic<std::uint64_t>, 4> by_class_{};
};

// The name under which requests that no route answered are counted.
inline constexpr const char* k_no_route = "none";

// The answer counts of a table: first those of no route, then one per route name in the
// order the routes were added. It grows only while routes are added, before requests are
// dispatched, so readers need no lock.
using RouteAnswerList = std::deque<RouteAnswers>;

// The routes of the server. Patterns are pieces separated by "/": a literal matches the
// identical raw piece, "<name>" any one piece, a final "<name..>" one or more pieces.
class RouteTable {
 public:
  RouteTable();

  // Adds a route; before the first dispatch.
  void add(Route route);

  // Ok unless two routes share method and rank and could match the same path; the error
  // is a line naming the first two that do.
  [[nodiscard]] Status check_collisions() const;

  // Calls the matching handlers in ascending rank (registration order among equals) and
  // gives the first outcome that is not a decline; Failure 404 when none is left. A HEAD
  // request is matched as GET. A route under "/api/" whose body was cut (`sender.body_cut`)
  // answers 413 with a line (code body_too_large) without its handler being called. The
  // handlers see `sender` in the request. `answered_by`,
  // when given, is set to the answer counts of the route whose handler gave the outcome (or
  // threw), or to unrouted_answers().
  [[nodiscard]] RouteOutcome dispatch(std::string_view method, std::string_view target,
                                      std::string_view body, const Reply& reply,
                                      const RequestSender& sender = {},
                                      RouteAnswers** answered_by = nullptr) const;

  // The answer counts of requests that no route answered, malformed ones among them.
  [[nodiscard]] RouteAnswers& unrouted_answers() const { return answers_->front(); }
  // The answer counts of the table, shared with whoever renders them.
  [[nodiscard]] std::shared_ptr<const RouteAnswerList> answers() const { return answers_; }

  // The body limit of the first route whose method and pattern match the request (HEAD as
  // GET), k_max_body_bytes when none does. No handler is called.
  [[nodiscard]] std::size_t body_limit(std::string_view method, std::string_view target) const;

  // "save: POST /save (rank -4)" for each route, in the order they are tried.
  [[nodiscard]] std::vector<std::string> describe() const;

 private:
  enum class PieceKind { literal, one, rest };
  struct Piece {
    PieceKind kind;
    std::string text;
  };
  struct Entry {
    Route route;
    std::vector<Piece> pieces;
    RouteAnswers* answers = nullptr;  // in answers_
  };

  static std::vector<Piece> parse_pattern(std::string_view pattern);
  static bool matches(const std::vector<Piece>& pattern,
                      const std::vector<std::string_view>& pieces);
  static bool overlap(const std::vector<Piece>& a, const std::vector<Piece>& b);

  std::vector<Entry> entries_;  // sorted by rank, stable
  std::shared_ptr<RouteAnswerList> answers_;
};

// Splits the path of a request target (the part before any "?") at "/", dropping empty
// pieces; the pieces stay percent-encoded.
[[nodiscard]] std::vector<std::string_view> split_path(std::string_view target);

// The path and query of a request target, also when it is given as a whole address.
[[nodiscard]] std::string_view origin_form(std::string_view target);

}  // namespace bidwatch
