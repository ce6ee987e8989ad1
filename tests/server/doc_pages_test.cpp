// The pages of doc/ against the code: every route and every metric the server has is named
// in doc/http.md, and every relative link of README.md and doc/*.md leads to a file (and a
// heading) that exists.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "alerts/alert_service.hpp"
#include "base/metrics.hpp"
#include "history/side_store.hpp"
#include "server/access_control.hpp"
#include "server/fetch_pool.hpp"
#include "server/metrics_text.hpp"
#include "server/password_hash.hpp"
#include "server/routes.hpp"
#include "store/store.hpp"
#include "support/recording_sender.hpp"
#include "support/temp_dir.hpp"

#ifndef BIDWATCH_SOURCE_DIR
#error "BIDWATCH_SOURCE_DIR must name the project's source directory"
#endif

namespace bidwatch {
namespace {

namespace fs = std::filesystem;

const fs::path k_source_dir = BIDWATCH_SOURCE_DIR;

std::string page(const fs::path& path) {
  EXPECT_TRUE(fs::is_regular_file(path)) << path << " is missing";
  return test::read_file(path.string());
}

std::string http_page() { return page(k_source_dir / "doc" / "http.md"); }

// A route as RouteTable::describe() tells it: "save: POST /save (rank -4)".
struct DescribedRoute {
  std::string name;
  std::string method;
  std::string pattern;
};

DescribedRoute parse_described(const std::string& line) {
  DescribedRoute route;
  const std::size_t colon = line.find(": ");
  route.name = line.substr(0, colon);
  std::istringstream rest(line.substr(colon + 2));
  rest >> route.method >> route.pattern;
  return route;
}

// Access control as the server has it, its hash for unknown users at the lowest cost.
AccessOptions cheap_access() {
  AccessOptions options;
  options.dummy_cost = HashCost::lowest;
  return options;
}

// The server's whole route table, the history's and the alerts' routes and /metrics
// included, over a fresh bidwatch.db.
class ServerRoutes {
 public:
  ServerRoutes() {
    auto history = SideStore::open(dir_.file("bidwatch.db"));
    EXPECT_TRUE(history) << history.error();
    if (history) history_ = std::move(history).value();
    auto alerts =
        AlertService::open(dir_.file("bidwatch.db"), std::make_unique<test::RecordingSender>());
    EXPECT_TRUE(alerts) << alerts.error();
    if (alerts) alerts_ = std::move(alerts).value();
    ServerSettings settings;
    settings.metrics = true;
    table_ = std::make_unique<RouteTable>(build_route_table(store_, settings,
                                                            {.proxy_pool = pool_,
                                                             .access = access_,
                                                             .static_root = dir_.file("webapp"),
                                                             .history = history_.get(),
                                                             .dismiss = {},
                                                             .alerts = alerts_.get(),
                                                             .pacer = &pacer_}));
  }

  [[nodiscard]] std::vector<DescribedRoute> routes() const {
    std::vector<DescribedRoute> routes;
    for (const std::string& line : table_->describe()) routes.push_back(parse_described(line));
    return routes;
  }

  // The names of the metric families /metrics answers, from their "# TYPE" lines.
  [[nodiscard]] std::vector<std::string> metric_names() const {
    ProcessMetrics metrics;
    const PacingReport pacing = pacer_.report();
    std::istringstream text(metrics_text(metrics, StoreMap{}, *table_->answers(), &pacing));
    std::vector<std::string> names;
    for (std::string line; std::getline(text, line);) {
      if (!line.starts_with("# TYPE ")) continue;
      std::istringstream words(line.substr(7));
      std::string name;
      words >> name;
      names.push_back(name);
    }
    return names;
  }

  // The names /metrics counts answers under: every route's, and the one of no route.
  [[nodiscard]] std::set<std::string> answer_names() const {
    std::set<std::string> names;
    for (const RouteAnswers& answers : *table_->answers()) names.insert(answers.name());
    return names;
  }

 private:
  test::TempDir dir_;
  std::unique_ptr<SideStore> history_;
  std::unique_ptr<AlertService> alerts_;
  AccountStore store_;
  FetchPool pool_{1};
  AccessGate access_{AccessSettings{}, cheap_access()};
  MarketPacer pacer_{PacingSettings{}};
  std::unique_ptr<RouteTable> table_;  // last: it refers to the store, the pool and the gate
};

TEST(DocPagesTest, EveryRouteHasALineInTheHttpPage) {
  const std::string doc = http_page();
  const std::vector<DescribedRoute> routes = ServerRoutes().routes();
  ASSERT_GE(routes.size(), 20U);
  for (const DescribedRoute& route : routes) {
    const std::string named = "`" + route.method + " " + route.pattern + "`";
    EXPECT_TRUE(doc.find(named) != std::string::npos)
        << "doc/http.md does not name the route " << route.name << " as " << named;
  }
}

TEST(DocPagesTest, EveryMetricHasALineInTheHttpPage) {
  const std::string doc = http_page();
  const std::vector<std::string> names = ServerRoutes().metric_names();
  ASSERT_GE(names.size(), 10U);
  for (const std::string& name : names) {
    const bool named = doc.find("`" + name + "`") != std::string::npos ||
                       doc.find("`" + name + "{") != std::string::npos;
    EXPECT_TRUE(named) << "doc/http.md does not name the metric `" << name << "`";
  }
}

TEST(DocPagesTest, EveryRouteLabelOfTheMetricsIsInTheHttpPage) {
  const std::string doc = http_page();
  for (const std::string& name : ServerRoutes().answer_names()) {
    EXPECT_TRUE(doc.find("`" + name + "`") != std::string::npos)
        << "doc/http.md does not name the route label `" << name << "` of the metrics";
  }
}

// --- links ------------------------------------------------------------------------------

// The lines of a Markdown page outside its fenced code blocks.
std::vector<std::string> lines_outside_fences(const std::string& text) {
  std::vector<std::string> kept;
  std::istringstream lines(text);
  bool fenced = false;
  for (std::string line; std::getline(lines, line);) {
    std::string_view trimmed(line);
    trimmed.remove_prefix(std::min(trimmed.find_first_not_of(' '), trimmed.size()));
    if (trimmed.starts_with("```")) {
      fenced = !fenced;
    } else if (!fenced) {
      kept.push_back(line);
    }
  }
  return kept;
}

// The text of a Markdown page without its fenced code blocks and code spans, where a link
// is no link.
std::string without_code(const std::string& text) {
  std::string prose;
  for (const std::string& line : lines_outside_fences(text)) {
    bool in_code = false;
    for (char c : line) {
      if (c == '`') {
        in_code = !in_code;
      } else if (!in_code) {
        prose += c;
      }
    }
    prose += '\n';
  }
  return prose;
}

// The anchor a heading gets, as GitHub makes it: lower case, punctuation dropped, blanks
// as hyphens (letters beyond ASCII kept).
std::string anchor_of(std::string_view heading) {
  std::string anchor;
  for (char c : heading) {
    const auto byte = static_cast<unsigned char>(c);
    if (c >= 'A' && c <= 'Z') {
      anchor += static_cast<char>(c - 'A' + 'a');
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               byte >= 0x80) {
      anchor += c;
    } else if (c == ' ') {
      anchor += '-';
    }
  }
  return anchor;
}

// The anchors of a page's headings; a repeated one gets "-1", "-2", ... as on GitHub.
std::set<std::string> anchors_of(const std::string& text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  for (const std::string& line : lines_outside_fences(text)) {
    if (!line.starts_with('#')) continue;
    const std::size_t start = line.find_first_not_of('#');
    if (start == std::string::npos || line[start] != ' ') continue;
    std::string anchor = anchor_of(std::string_view(line).substr(start + 1));
    const int repeat = seen[anchor]++;
    if (repeat > 0) anchor += "-" + std::to_string(repeat);
    anchors.insert(anchor);
  }
  return anchors;
}

// The targets of the inline links and pictures of a page, `[text](target)`.
std::vector<std::string> link_targets(const std::string& text) {
  const std::string prose = without_code(text);
  std::vector<std::string> targets;
  for (std::size_t at = prose.find("]("); at != std::string::npos; at = prose.find("](", at + 2)) {
    const std::size_t end = prose.find(')', at + 2);
    if (end == std::string::npos) break;
    std::string target = prose.substr(at + 2, end - at - 2);
    // A title after the address: [text](address "title").
    target = target.substr(0, target.find(' '));
    targets.push_back(target);
  }
  return targets;
}

bool is_external(std::string_view target) {
  return target.starts_with("http://") || target.starts_with("https://") ||
         target.starts_with("mailto:");
}

std::vector<fs::path> pages() {
  std::vector<fs::path> found = {k_source_dir / "README.md"};
  for (const auto& entry : fs::directory_iterator(k_source_dir / "doc")) {
    if (entry.path().extension() == ".md") found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

TEST(DocPagesTest, EveryRelativeLinkLeadsToAFileAndHeadingThatExist) {
  std::size_t checked = 0;
  for (const fs::path& from : pages()) {
    const std::string text = page(from);
    const std::string shown = fs::relative(from, k_source_dir).string();
    for (const std::string& target : link_targets(text)) {
      if (target.empty() || is_external(target)) continue;
      ++checked;
      const std::size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path to = file.empty() ? from : (from.parent_path() / file).lexically_normal();
      if (!fs::exists(to)) {
        ADD_FAILURE() << shown << " links to " << target << ", and there is no " << to;
        continue;
      }
      if (hash == std::string::npos) continue;
      const std::string anchor = target.substr(hash + 1);
      if (to.extension() != ".md") {
        ADD_FAILURE() << shown << " links to " << target << ", an anchor in a file not Markdown";
        continue;
      }
      const std::set<std::string> anchors = anchors_of(page(to));
      EXPECT_TRUE(anchors.contains(anchor))
          << shown << " links to " << target << ", and " << to.filename().string()
          << " has no heading with the anchor #" << anchor;
    }
  }
  EXPECT_GT(checked, 10U);
}

TEST(DocPagesTest, AnchorsAreMadeAsGitHubMakesThem) {
  EXPECT_EQ(anchor_of("Being polite to the marketplace"), "being-polite-to-the-marketplace");
  EXPECT_EQ(anchor_of("`/readyz`: ready or not"), "readyz-ready-or-not");
  EXPECT_EQ(anchor_of("Alerts, notifications and price history"),
            "alerts-notifications-and-price-history");
  EXPECT_EQ(anchors_of("# A\n## A\n```\n# B\n```\n"), (std::set<std::string>{"a", "a-1"}));
}

}  // namespace
}  // namespace bidwatch
