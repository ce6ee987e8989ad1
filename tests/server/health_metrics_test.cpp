/*
 * Checks the health and metrics routes at three levels: a readiness route alone with a fixed
 * clock, the routes in process, and a real server over HTTP. The metrics tests pass the answer
 * through a small strict parser, which reports format errors as test failures and returns the
 * samples by series. They then look up series by their exact text, or compare two readings taken
 * around some requests to see what moved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "server/health_routes.hpp"
#include "server/metrics_text.hpp"
#include "support/fake_market.hpp"
#include "support/http_client.hpp"
#include "support/in_process_routes.hpp"
#include "support/running_server.hpp"

namespace bidwatch::test {
namespace {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// The leading run of small letters and underscores of `text`, taken off it.
std::string take_name(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && ((text[n] >= 'a' && text[n] <= 'z') || text[n] == '_')) ++n;
  std::string name(text.substr(0, n));
  text.remove_prefix(n);
  return name;
}

// Takes `{name="value",...}` off `text` when it starts with a brace; false when the labels
// are malformed. Values may hold any character, with backslash, quote and line feed escaped.
bool take_labels(std::string_view& text) {
  if (!text.starts_with('{')) return true;
  text.remove_prefix(1);
  for (;;) {
    if (take_name(text).empty() || !text.starts_with("=\"")) return false;
    text.remove_prefix(2);
    while (!text.empty() && text.front() != '"') {
      if (text.front() == '\\') {
        // The size is tested first because a backslash at the very end has no text[1].
        if (text.size() < 2 || std::string_view("\\\"n").find(text[1]) == std::string_view::npos) {
          return false;
        }
        // Drops the backslash, and the line after the block drops the escaped character. An
        // escaped quote is thus never seen by the loop condition and cannot end the value.
        text.remove_prefix(1);
      }
      text.remove_prefix(1);
    }
    // The loop also ends when the text runs out, which means that the closing quote is missing.
    if (text.empty()) return false;
    text.remove_prefix(1);
    if (text.starts_with('}')) {
      text.remove_prefix(1);
      return true;
    }
    if (!text.starts_with(',')) return false;
    text.remove_prefix(1);
  }
}

// The samples of a text in the Prometheus exposition format by series ("name{labels}"),
// each line held to the format: every sample `name{labels} value` after the HELP and TYPE
// lines of its name, each family and each series once, counters named `_total`.
std::map<std::string, double> parse_exposition(const std::string& text) {
  std::map<std::string, double> samples;
  std::set<std::string> helped;
  std::map<std::string, std::string> typed;
  // getline would accept a last line without its line feed, so this has to be tested on the whole
  // text.
  EXPECT_TRUE(text.ends_with('\n'));
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view rest(line);
    if (rest.starts_with("# HELP ")) {
      rest.remove_prefix(7);
      std::string name = take_name(rest);
      EXPECT_TRUE(name.starts_with("bidwatch_") && rest.size() > 1 && rest[0] == ' ') << line;
      EXPECT_TRUE(helped.insert(name).second) << "HELP twice: " << line;
      continue;
    }
    if (rest.starts_with("# TYPE ")) {
      rest.remove_prefix(7);
      std::string name = take_name(rest);
      EXPECT_TRUE(rest == " counter" || rest == " gauge") << line;
      // Samples below are checked against `typed` only; this line is what ties a TYPE to an
      // earlier HELP.
      EXPECT_TRUE(helped.contains(name)) << "TYPE before HELP: " << line;
      EXPECT_TRUE(typed.emplace(name, rest.substr(1)).second) << "TYPE twice: " << line;
      EXPECT_TRUE(rest != " counter" || name.ends_with("_total")) << line;
      continue;
    }
    std::string name = take_name(rest);
    // Keeps the start of the labels, since take_labels moves `rest` past them.
    std::string_view labels = rest;
    // The order matters: only after take_labels has succeeded does `rest` start at the blank
    // before the value. Asking for more than one character ensures that the value is not empty.
    bool well_formed = take_labels(rest) && rest.size() > 1 && rest[0] == ' ';
    if (!well_formed || !name.starts_with("bidwatch_")) {
      ADD_FAILURE() << "not a line of the format: " << line;
      continue;
    }
    // What take_labels consumed is the difference in length: for `{kind="ok"} 3`, 13 characters
    // less the 2 left over give the 11 of the labels.
    labels = labels.substr(0, labels.size() - rest.size());
    EXPECT_TRUE(typed.contains(name)) << "sample without HELP and TYPE: " << line;
    // strtod needs a terminated string, which a view into the line does not promise. `end` points
    // into this copy, and anything after the number, such as a timestamp, fails the check.
    const std::string value(rest.substr(1));
    char* end = nullptr;
    double number = std::strtod(value.c_str(), &end);
    EXPECT_EQ(*end, '\0') << "not a number: " << line;
    EXPECT_TRUE(samples.emplace(name + std::string(labels), number).second) << "twice: " << line;
  }
  return samples;
}

TEST(HealthRoutesTest, HealthzAnswersOk) {
  InProcessRoutes routes;
  // In process, the answer to HEAD still carries its body; the HEAD over HTTP in the last test
  // arrives without one.
  for (const char* method : {"GET", "HEAD"}) {
    RouteAnswer answer = routes.request(method, "/healthz");
    EXPECT_EQ(answer.status, 200) << method;
    EXPECT_EQ(answer.content_type, "text/plain; charset=utf-8") << method;
    EXPECT_EQ(answer.body, "ok") << method;
  }
}

TEST(HealthRoutesTest, ReadyzSaysWhichConditionFails) {
  const SteadyTime now{1000s};
  struct Case {
    const char* label;
    std::optional<std::chrono::seconds> cycle_age;  // none: no cycle has ended
    bool write_failed;
    int status;
    std::string body;
  };
  // At most one condition fails in each row, so the body has to name that one. The 90 s and 95 s
  // rows enclose the age limit: 90 s still passes.
  const Case cases[] = {
      {"ready", 10s, false, 200, "ready"},
      {"three pauses", 90s, false, 200, "ready"},
      {"no cycle", std::nullopt, false, 503, "no update cycle has finished yet"},
      {"stale cycle", 95s, false, 503, "the last update cycle finished 95 s ago"},
      {"failed write", 10s, true, 503, "the last write of accounts.json failed"},
  };
  for (const Case& c : cases) {
    ProcessMetrics metrics;
    // Without an age no cycle is counted, which leaves the metrics as they are before the first
    // cycle ends.
    if (c.cycle_age) metrics.count_cycle(1ms, std::chrono::system_clock::now(), now - *c.cycle_age);
    metrics.count_file_write(!c.write_failed, 10, 1ms);
    RouteTable table;
    // The route gets a clock that stands still at `now`, so the ages are exact and "95 s ago" can
    // be compared as text.
    table.add(readyz_route({&metrics, 3 * k_cycle_pause, [now] { return now; }}));
    RouteOutcome outcome = table.dispatch("GET", "/readyz", {}, [](Response) {});
    // The outcome has to hold the answer itself, as the callback passed to dispatch discards what
    // it is given. Stopping here also keeps std::get from throwing.
    ASSERT_TRUE(std::holds_alternative<Response>(outcome)) << c.label;
    RouteAnswer answer = answer_of(std::move(std::get<Response>(outcome)));
    EXPECT_EQ(answer.status, c.status) << c.label;
    EXPECT_EQ(answer.body, c.body) << c.label;
  }
}

TEST(HealthRoutesTest, WebAppFilesOfTheirNamesAreShadowedAndMetricsCanBeTurnedOff) {
  Settings without_metrics;
  without_metrics.metrics = false;
  InProcessRoutes on;
  InProcessRoutes off(without_metrics);
  for (InProcessRoutes* routes : {&on, &off}) {
    for (const char* name : {"healthz", "readyz", "metrics"}) routes->add_file(name, "a file");
  }
  EXPECT_EQ(on.get("/healthz").body, "ok");
  // Which condition /readyz reports does not matter here, only that the file was not served.
  EXPECT_NE(on.get("/readyz").body, "a file");
  EXPECT_EQ(on.get("/metrics").content_type, k_metrics_content_type);
  EXPECT_EQ(off.get("/healthz").body, "ok");
  EXPECT_EQ(off.get("/metrics").body, "a file");
  // With the file gone, a 404 shows that no metrics route stands behind it when metrics are off.
  std::filesystem::remove(off.static_root() + "/metrics");
  EXPECT_EQ(off.get("/metrics").status, 404);
}

TEST(MetricsTest, TextHoldsEveryMetricInTheExpositionFormat) {
  InProcessRoutes routes;
  RouteAnswer answer = routes.get("/metrics");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.content_type, "text/plain; version=0.0.4; charset=utf-8");
  std::map<std::string, double> samples = parse_exposition(answer.body);
  // The keys are the raw text of the series, so the labels must come in the order in which they
  // are written out. Only presence is tested, which holds series to appearing before their first
  // event, such as a 5xx answer of the metrics route.
  const char* series[] = {
      "bidwatch_update_cycles_total",
      "bidwatch_update_cycle_last_duration_seconds",
      "bidwatch_update_cycle_last_end_time_seconds",
      "bidwatch_refreshes_running",
      R"(bidwatch_market_requests_total{kind="listing",outcome="ok"})",
      R"(bidwatch_market_requests_total{kind="auction",outcome="http_error"})",
      R"(bidwatch_market_requests_total{kind="proxy",outcome="refused"})",
      R"(bidwatch_market_requests_total{kind="proxy",outcome="failed"})",
      "bidwatch_market_received_bytes_total",
      "bidwatch_accounts",
      "bidwatch_searches",
      "bidwatch_auctions",
      "bidwatch_accounts_file_writes_total",
      "bidwatch_accounts_file_write_failures_total",
      "bidwatch_accounts_file_last_write_duration_seconds",
      "bidwatch_accounts_file_last_write_size_bytes",
      R"(bidwatch_http_requests_total{route="save",code="2xx"})",
      R"(bidwatch_http_requests_total{route="static files",code="3xx"})",
      R"(bidwatch_http_requests_total{route="none",code="4xx"})",
      R"(bidwatch_http_requests_total{route="metrics",code="5xx"})",
      "bidwatch_saves_total",
      R"(bidwatch_alerts_sent_total{channel="ntfy"})",
      R"(bidwatch_alerts_failed_total{channel="email"})",
  };
  for (const char* name : series) EXPECT_TRUE(samples.contains(name)) << name;
}

TEST(MetricsTest, CountersMoveAfterAFetchAndASave) {
  FakeMarket market;
  FakeResponse picture = FakeResponse::html("four");
  picture.content_type = "image/jpeg";
  market.serve("/pic.jpg", picture);
  Settings settings;
  settings.market.allow_private_addresses = true;
  InProcessRoutes routes(settings);
  const std::string proxied = R"(bidwatch_market_requests_total{kind="proxy",outcome="ok"})";
  // Counters are compared as differences from this reading, while the gauges further down are
  // compared as they stand.
  auto before = parse_exposition(routes.get("/metrics").body);

  EXPECT_EQ(routes.get("/proxy/" + percent_encode(market.url("/pic.jpg"))).body, "four");
  // Two accounts, of which only "ann" has a search, and that one without auctions: the gauges
  // below should read 2, 1 and 0.
  EXPECT_EQ(routes
                .post("/save", R"({"ann":{"queries":{"http://m/list":{"auctions":{},)"
                               R"("avg_price":0}}},"bob":{"queries":{}}})")
                .status,
            200);

  auto after = parse_exposition(routes.get("/metrics").body);
  EXPECT_EQ(after[proxied] - before[proxied], 1);
  // The picture's body "four" is 4 bytes long, so the counter covers the body and not the headers.
  EXPECT_EQ(after["bidwatch_market_received_bytes_total"] -
                before["bidwatch_market_received_bytes_total"],
            4);
  EXPECT_EQ(after["bidwatch_saves_total"] - before["bidwatch_saves_total"], 1);
  EXPECT_EQ(after["bidwatch_accounts"], 2);
  EXPECT_EQ(after["bidwatch_searches"], 1);
  EXPECT_EQ(after["bidwatch_auctions"], 0);
}

// The real server: answers counted per route as they are sent, a failed write of the
// accounts file (its temporary cannot be created) counted and named by /readyz, whose 503
// is no warning line.
TEST(HealthOverHttpTest, FailedWriteMakesReadyzAnswer503WithoutAWarning) {
  RunningServer server;
  // Has to happen before the start, so that the directory is already in the way at the first
  // write.
  std::filesystem::create_directory(server.dir().file("accounts.json.tmp"));
  ASSERT_TRUE(server.start());
  ASSERT_TRUE(server.process().wait_for_stdout("Writing accounts file failed.", 30s))
      << server.process().stdout_text();
  // The cycle is counted once it is done.
  ASSERT_TRUE(server.process().wait_for_stdout(">>> Done.", 30s));

  EXPECT_EQ(server.get("/healthz").body, "ok");
  HttpReply ready = server.get("/readyz");
  EXPECT_EQ(ready.status, 503);
  EXPECT_EQ(ready.body, "the last write of accounts.json failed");
  EXPECT_EQ(http_request(server.port(), "GET", "/nowhere").status, 404);
  HttpReply head = http_request(server.port(), "HEAD", "/metrics");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  HttpReply metrics = server.get("/metrics");
  EXPECT_EQ(metrics.header("content-type"), "text/plain; version=0.0.4; charset=utf-8");

  auto samples = parse_exposition(metrics.body);
  // The server keeps running during the test and may finish more cycles and writes, so these two
  // have only a lower bound. The request counts below are exact because the test made each request
  // once.
  EXPECT_GE(samples["bidwatch_accounts_file_write_failures_total"], 1);
  EXPECT_GE(samples["bidwatch_update_cycles_total"], 1);
  EXPECT_EQ(samples[R"(bidwatch_http_requests_total{route="healthz",code="2xx"})"], 1);
  EXPECT_EQ(samples[R"(bidwatch_http_requests_total{route="readyz",code="5xx"})"], 1);
  EXPECT_EQ(samples[R"(bidwatch_http_requests_total{route="none",code="4xx"})"], 1);
  // The HEAD before; this answer is counted once it is sent.
  EXPECT_EQ(samples[R"(bidwatch_http_requests_total{route="metrics",code="2xx"})"], 1);
  // The 404 was requested after the 503. Waiting for its line gives a line about /readyz time to
  // show up before its absence is checked.
  ASSERT_TRUE(server.process().wait_for_stdout("GET /nowhere answered 404", 30s));
  EXPECT_EQ(server.process().stdout_text().find("GET /readyz answered"), std::string::npos)
      << server.process().stdout_text();
}

}  // namespace
}  // namespace bidwatch::test
