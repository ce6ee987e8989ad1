#include "server/route_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bidwatch {
namespace {

// A handler that records its call and answers with its name, or declines.
RouteHandler answering(const std::string& name, std::vector<std::string>& calls,
                       bool decline = false) {
  // `calls` is held by reference and must outlive the table, while the name is copied into the
  // handler. The call is recorded before the handler declines, so declined attempts show up too.
  return [name, &calls, decline](const RouteRequest& request, const Reply&) -> RouteOutcome {
    std::string call = name;
    for (std::string_view piece : request.pieces) call += " " + std::string(piece);
    calls.push_back(call);
    if (decline) return Decline{};
    return Response{200, "", name};
  };
}

std::string answer_of(const RouteOutcome& outcome) {
  if (const auto* r = std::get_if<Response>(&outcome)) return std::get<std::string>(r->body);
  if (const auto* f = std::get_if<Failure>(&outcome)) return std::to_string(f->status);
  return "other";
}

TEST(RouteTableTest, TriesCandidatesByRankAndFallsBackTo404) {
  std::vector<std::string> calls;
  RouteTable table;
  table.add({"files", "GET", "/<path..>", 10, answering("files", calls)});
  // The lower rank is tried first, so this route comes before "files" although it was added later.
  // It declines, which hands the request on to the next candidate.
  table.add({"item", "GET", "/item/<id>", -1, answering("item", calls, true)});
  table.add({"root", "GET", "/", 10, answering("root", calls)});
  table.add({"make", "POST", "/make", -4, answering("make", calls)});
  Reply none;
  EXPECT_EQ(answer_of(table.dispatch("GET", "/item/%2F?x=1", "", none)), "files");
  // The query is cut off and %2F stays undecoded within one piece. This comparison has to come
  // before the next dispatch, which would add to `calls`.
  EXPECT_EQ(calls, (std::vector<std::string>{"item item %2F", "files item %2F"}));
  EXPECT_EQ(answer_of(table.dispatch("HEAD", "/", "", none)), "root");
  // Empty pieces between slashes are dropped, so "//" is the same path as "/".
  EXPECT_EQ(answer_of(table.dispatch("GET", "//", "", none)), "root");
  EXPECT_EQ(answer_of(table.dispatch("POST", "/make?y", "", none)), "make");
  // "files" would match this path but takes GET, which leaves no candidate for a POST.
  EXPECT_EQ(answer_of(table.dispatch("POST", "/make/x", "", none)), "404");
  EXPECT_EQ(answer_of(table.dispatch("PUT", "/make", "", none)), "404");
  EXPECT_EQ(answer_of(table.dispatch("GET", "/Make", "", none)), "files");
}

TEST(RouteTableTest, HandlersSeeWhoSentTheRequest) {
  std::string seen;
  RouteTable table;
  table.add({"who", "GET", "/who", -1, [&seen](const RouteRequest& request, const Reply&) {
               seen = std::string(request.peer) + "|" + std::string(request.authorization);
               return RouteOutcome(Response{});
             }});
  Reply none;
  (void)table.dispatch("GET", "/who", "", none, {"127.0.0.1", "Basic YTpi"});
  EXPECT_EQ(seen, "127.0.0.1|Basic YTpi");
  (void)table.dispatch("GET", "/who", "", none);
  // Without a sender both fields are empty. The changed value also proves that the handler ran
  // again.
  EXPECT_EQ(seen, "|");
}

TEST(RouteTableTest, FindsRoutesThatCouldMatchTheSamePath) {
  struct Case {
    std::string a;
    std::string b;
    bool collide;
  };
  // A trailing `<rest..>` needs at least one piece, so "/a/<rest..>" and "/a" share no path. A
  // single `<name>` overlaps a fixed word in the same place.
  const Case cases[] = {
      {"/load/<account>", "/proxy/<url>", false},
      {"/load/<account>", "/load/<name>", true},
      {"/load/<account>", "/load/x", true},
      {"/", "/<path..>", false},
      {"/<path..>", "/a/b/c", true},
      {"/a/<rest..>", "/a", false},
      {"/a/<rest..>", "/b/<rest..>", false},
      {"/save", "/save", true},
      {"/save/<x>", "/save", false},
  };
  for (const Case& c : cases) {
    RouteTable table;
    // The handlers stay empty because these tables are only checked and never dispatch.
    table.add({"a", "GET", c.a, -1, {}});
    table.add({"b", "GET", c.b, -1, {}});
    const Status checked = table.check_collisions();
    EXPECT_EQ(checked.ok(), !c.collide) << c.a << " " << c.b;
    if (c.collide) {
      EXPECT_EQ(checked.message(),
                "Routes a (" + c.a + ") and b (" + c.b + ") collide: both GET with rank -1");
    }
    // The same two paths with different ranks are no collision, since the rank settles which goes
    // first.
    RouteTable other_rank;
    other_rank.add({"a", "GET", c.a, -1, {}});
    other_rank.add({"b", "GET", c.b, 10, {}});
    EXPECT_TRUE(other_rank.check_collisions()) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace bidwatch

namespace bidwatch {
namespace {

TEST(RouteTableTest, RequestTargetsInAbsoluteFormAreRoutedByTheirPath) {
  // The scheme is recognised in capitals too, and a host without a path becomes "/". "http:/load"
  // lacks the second slash and is left as it is.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/load/x?a=1", "/load/x?a=1"},        {"http://host:8000/load/x", "/load/x"},
      {"HTTP://host/load/x?y", "/load/x?y"}, {"https://host", "/"},
      {"http:/load", "http:/load"},
  };
  for (const auto& [target, path] : cases) EXPECT_EQ(origin_form(target), path) << target;
}

}  // namespace
}  // namespace bidwatch
