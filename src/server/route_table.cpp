/*
 * Keeps the routes sorted by rank and finds the one that answers a request. Adding a route parses
 * its pattern into pieces and ties it to the answer counts of its name. Dispatch splits the
 * request path the same way, walks the sorted routes and moves on when a handler declines. The
 * body limit lookup repeats that walk without calling handlers, so both must normalise method and
 * target alike. Counts are handed out by pointer here and increased by whoever sends the answer.
 */
#include "server/route_table.hpp"

#include <algorithm>
#include <cctype>

#include "server/refusal_line.hpp"

namespace bidwatch {

std::vector<std::string_view> split_path(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::vector<std::string_view> pieces;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string_view piece = path.substr(0, slash);
    // Leading, doubled and trailing slashes leave no piece: "/a//b/?x=1" gives "a" and "b", and
    // "/" gives none.
    if (!piece.empty()) pieces.push_back(piece);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return pieces;
}

std::vector<RouteTable::Piece> RouteTable::parse_pattern(std::string_view pattern) {
  std::vector<Piece> pieces;
  for (std::string_view piece : split_path(pattern)) {
    // Tested before the single-piece form, which "<path..>" would also satisfy. Its 8 characters
    // less the 4 of "<", "..", and ">" leave "path".
    if (piece.size() > 4 && piece.starts_with('<') && piece.ends_with("..>")) {
      pieces.push_back({PieceKind::rest, std::string(piece.substr(1, piece.size() - 4))});
    } else if (piece.size() > 2 && piece.starts_with('<') && piece.ends_with('>')) {
      pieces.push_back({PieceKind::one, std::string(piece.substr(1, piece.size() - 2))});
    } else {
      pieces.push_back({PieceKind::literal, std::string(piece)});
    }
  }
  return pieces;
}

void RouteAnswers::count(int status) {
  // Clamping keeps the index within the four counters: 304 goes to index 1, 100 to index 0 and 600
  // to index 3.
  int status_class = std::clamp(status / 100, 2, 5);
  by_class_[static_cast<std::size_t>(status_class - 2)].fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t RouteAnswers::answered(int status_class) const {
  return by_class_[static_cast<std::size_t>(std::clamp(status_class, 2, 5) - 2)].load(
      std::memory_order_relaxed);
}

RouteTable::RouteTable() : answers_(std::make_shared<RouteAnswerList>()) {
  // This must be the first element, since unrouted_answers() returns the front of the list.
  answers_->emplace_back(k_no_route, false);
}

void RouteTable::add(Route route) {
  Entry entry{std::move(route), {}, nullptr};
  entry.pieces = parse_pattern(entry.route.pattern);
  // Routes of one name share their counts, so that each name is one series.
  for (RouteAnswers& answers : *answers_) {
    if (answers.name() == entry.route.name) entry.answers = &answers;
  }
  if (entry.answers == nullptr) {
    // Entries hold pointers into this deque, whose emplace_back leaves references to existing
    // elements valid; a vector's growth would not. The first route of a name also sets the probe
    // flag for later ones of that name.
    entry.answers = &answers_->emplace_back(entry.route.name, entry.route.probe);
  }
  // upper_bound lands behind routes of equal rank, which keeps registration order among them: a
  // second rank 0 route goes after the first.
  auto after = std::upper_bound(entries_.begin(), entries_.end(), entry.route.rank,
                                [](int rank, const Entry& e) { return rank < e.route.rank; });
  entries_.insert(after, std::move(entry));
}

bool RouteTable::matches(const std::vector<Piece>& pattern,
                         const std::vector<std::string_view>& pieces) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // Checked before the kind, so a rest piece needs at least one piece to match: "/<path..>" does
    // not match "/".
    if (i >= pieces.size()) return false;
    switch (pattern[i].kind) {
      case PieceKind::rest:
        return true;
      case PieceKind::one:
        break;
      case PieceKind::literal:
        if (pattern[i].text != pieces[i]) return false;
        break;
    }
  }
  return pieces.size() == pattern.size();
}

bool RouteTable::overlap(const std::vector<Piece>& a, const std::vector<Piece>& b) {
  for (std::size_t i = 0;; ++i) {
    bool a_done = i == a.size();
    bool b_done = i == b.size();
    if (a_done || b_done) return a_done && b_done;
    // Both patterns have a piece left here, and a rest piece takes whatever the other goes on to
    // match. "/<path..>" thus overlaps "/load/<account>", but not "/", which has already run out.
    if (a[i].kind == PieceKind::rest || b[i].kind == PieceKind::rest) return true;
    if (a[i].kind == PieceKind::literal && b[i].kind == PieceKind::literal &&
        a[i].text != b[i].text) {
      return false;
    }
  }
}

Status RouteTable::check_collisions() const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    for (std::size_t j = i + 1; j < entries_.size(); ++j) {
      const Route& a = entries_[i].route;
      const Route& b = entries_[j].route;
      // Routes of different rank may overlap, as the rank settles which is tried first.
      if (a.method != b.method || a.rank != b.rank) continue;
      if (!overlap(entries_[i].pieces, entries_[j].pieces)) continue;
      return Status::error("Routes " + a.name + " (" + a.pattern + ") and " + b.name + " (" +
                           b.pattern + ") collide: both " + a.method + " with rank " +
                           std::to_string(a.rank));
    }
  }
  return {};
}

namespace {

// The routes of the programming interface read a body whole or not at all; the older routes
// make what they can of the part they were given, as they always did.
bool refuses_cut_body(const Route& route) { return route.pattern.starts_with("/api/"); }

Response body_too_large(const Route& route) {
  return refusal_line(413, "body_too_large",
                      "The body is over " + std::to_string(route.body_limit) + " bytes");
}

}  // namespace

std::string_view origin_form(std::string_view target) {
  // A request may name the whole address ("http://host/load/x"); routes see its path.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size()) continue;
    bool same = std::equal(scheme.begin(), scheme.end(), target.begin(), [](char a, char b) {
      return a == std::tolower(static_cast<unsigned char>(b));
    });
    if (!same) continue;
    std::size_t path = target.find_first_of("/?", scheme.size());
    return path == std::string_view::npos ? std::string_view("/") : target.substr(path);
  }
  return target;
}

RouteOutcome RouteTable::dispatch(std::string_view method, std::string_view target,
                                  std::string_view body, const Reply& reply,
                                  const RequestSender& sender, RouteAnswers** answered_by) const {
  target = origin_form(target);
  RouteRequest request;
  request.method = method == "HEAD" ? std::string_view("GET") : method;
  request.pieces = split_path(target);
  if (std::size_t question = target.find('?'); question != std::string_view::npos) {
    request.query = target.substr(question + 1);
  }
  request.body = body;
  request.peer = sender.peer;
  request.authorization = sender.authorization;
  request.body_cut = sender.body_cut;
  for (const Entry& entry : entries_) {
    if (entry.route.method != request.method || !matches(entry.pieces, request.pieces)) continue;
    // Set before the handler runs, so that the route is known even if the handler throws. After a
    // decline the next match, or the 404 below, overwrites it.
    if (answered_by != nullptr) *answered_by = entry.answers;
    // This comes before the handler could decline, so no later route is tried for a cut body.
    if (request.body_cut && refuses_cut_body(entry.route)) return body_too_large(entry.route);
    RouteOutcome outcome = entry.route.handler(request, reply);
    if (!std::holds_alternative<Decline>(outcome)) return outcome;
  }
  if (answered_by != nullptr) *answered_by = &unrouted_answers();
  return Failure{404};
}

std::size_t RouteTable::body_limit(std::string_view method, std::string_view target) const {
  if (method == "HEAD") method = "GET";
  std::vector<std::string_view> pieces = split_path(origin_form(target));
  for (const Entry& entry : entries_) {
    if (entry.route.method == method && matches(entry.pieces, pieces)) {
      // The first match settles the limit even if its handler would later decline, since that is
      // not known without calling it.
      return entry.route.body_limit;
    }
  }
  return k_max_body_bytes;
}

std::vector<std::string> RouteTable::describe() const {
  std::vector<std::string> lines;
  for (const Entry& entry : entries_) {
    const Route& r = entry.route;
    lines.push_back(r.name + ": " + r.method + " " + r.pattern + " (rank " +
                    std::to_string(r.rank) + ")");
  }
  return lines;
}

}  // namespace bidwatch
