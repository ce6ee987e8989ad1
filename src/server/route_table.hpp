#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "query/base/limits.hpp"
#include "query/base/unique_fd.hpp"

namespace bidwatch {

// An open regular file sent as a body, with its size known up front.
struct FileBody {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// A header field of an answer beyond those the server writes itself.
struct HeaderField {
  std::string name;
  std::string value;
};

struct Response {
  int status = 200;
  std::string content_type;  // no Content-Type header when empty
  std::variant<std::string, FileBody> body;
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
};

// What a handler sees of a request.
struct RouteRequest {
  std::string_view method;               // HEAD arrives as GET
  std::vector<std::string_view> pieces;  // the path's raw (percent-encoded) pieces
  std::string_view query;                // after "?", unread by every route
  std::string_view body;
  std::string_view peer;               // as RequestSender
  std::string_view authorization;      // as RequestSender
  const AccessGrant* grant = nullptr;  // set by access control on the routes it guards
};

using RouteHandler = std::function<RouteOutcome(const RouteRequest&, const Reply&)>;

struct Route {
  std::string name;
  std::string method;
  std::string pattern;  // e.g. "/load/<account>", "/<path..>", "/"
  int rank = 0;         // lower ranks are tried first
  RouteHandler handler;
  std::size_t body_limit = k_max_body_bytes;  // the most bytes of a body the handler is given
};

// The routes of the server. Patterns are pieces separated by "/": a literal matches the
// identical raw piece, "<name>" any one piece, a final "<name..>" one or more pieces.
class RouteTable {
 public:
  void add(Route route);

  // A line naming two routes that share method and rank and could match the same path;
  // no value when there are none.
  [[nodiscard]] std::optional<std::string> find_collision() const;

  // Calls the matching handlers in ascending rank (registration order among equals) and
  // gives the first outcome that is not a decline; Failure 404 when none is left. A HEAD
  // request is matched as GET. The handlers see `sender` in the request.
  [[nodiscard]] RouteOutcome dispatch(std::string_view method, std::string_view target,
                                      std::string_view body, const Reply& reply,
                                      const RequestSender& sender = {}) const;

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
  };

  static std::vector<Piece> parse_pattern(std::string_view pattern);
  static bool matches(const std::vector<Piece>& pattern,
                      const std::vector<std::string_view>& pieces);
  static bool overlap(const std::vector<Piece>& a, const std::vector<Piece>& b);

  std::vector<Entry> entries_;  // sorted by rank, stable
};

// Splits the path of a request target (the part before any "?") at "/", dropping empty
// pieces; the pieces stay percent-encoded.
[[nodiscard]] std::vector<std::string_view> split_path(std::string_view target);

// The path and query of a request target, also when it is given as a whole address.
[[nodiscard]] std::string_view origin_form(std::string_view target);

}  // namespace bidwatch
