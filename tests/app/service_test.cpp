#include "app/service.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "support/fake_market.hpp"
#include "support/test_service.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::TestService;

const char* const k_account =
    R"({"alice": {"queries": {"LISTING": {"auctions": {}, "avg_price": 0.0}},)"
    R"( "timestamp": 1}})";

std::string account_on(const std::string& listing) {
  std::string text = k_account;
  text.replace(text.find("LISTING"), 7, listing);
  return text;
}

// Where each line of `out` starts, in the order given; npos for one that is missing or out
// of order.
bool in_order(const std::string& out, std::initializer_list<std::string_view> lines) {
  std::size_t from = 0;
  for (std::string_view line : lines) {
    from = out.find(line, from);
    if (from == std::string::npos) return false;
  }
  return true;
}

TEST(ServiceTest, StartsServesAndStopsInOrderWithTheFileWrittenLast) {
  TestService service;
  ASSERT_TRUE(service.start({{"BIDWATCH_LOG_LEVEL", "info"}})) << service.output();
  EXPECT_EQ(service.get("/healthz").body, "ok");
  ASSERT_TRUE(service.post("/save", R"({"bob": {"queries": {}, "timestamp": 7}})").status == 200);
  EXPECT_EQ(service.stop(), 0);
  EXPECT_TRUE(in_order(service.output(),
                       {"Settings: address 127.0.0.1, port 0,", "Access control: off,", "Route ",
                        "Connections: at most", "Listening on http://127.0.0.1:"}))
      << service.output();
  // The save reached the file at the end, before the next cycle would have written it.
  EXPECT_NE(test::read_file(service.dir().file("accounts.json")).find("\"bob\""),
            std::string::npos);
}

TEST(ServiceTest, EachStartFailureIsOneLineAndStatusOne) {
  struct Case {
    const char* label;
    const char* accounts;  // the accounts file's content
    std::map<std::string, std::string> environment;
    const char* line;
  };
  const Case cases[] = {
      {"undecodable file", "[", {}, "Parsing account da'a has failed: "},
      {"invalid setting", "{}", {{"BIDWATCH_PORT", "x"}}, "BIDWATCH_PORT"},
      {"address that cannot be bound",
       "{}",
       {{"BIDWATCH_ADDRESS", "192.0.2.1"}},
       "Couldn't listen on 192.0.2.1:0: "},
  };
  for (const Case& c : cases) {
    TestService service;
    test::write_file(service.dir().file("accounts.json"), c.accounts);
    EXPECT_FALSE(service.start(c.environment)) << c.label;
    EXPECT_EQ(service.stop(), 1) << c.label;
    EXPECT_NE(service.output().find(c.line), std::string::npos)
        << c.label << ": " << service.output();
    EXPECT_EQ(test::read_file(service.dir().file("accounts.json")), c.accounts) << c.label;
  }
}

TEST(ServiceTest, StopCutsARefreshShortAndEndsWithoutWaitingForIt) {
  test::FakeMarket market;
  // Every listing answers only after 20 s: the refresh is in its fetch when the stop comes.
  market.handle([](const test::FakeRequest&) {
    test::FakeResponse slow = test::FakeResponse::html("<html></html>");
    slow.delay_before_headers = 20s;
    return std::optional<test::FakeResponse>(slow);
  });
  TestService service;
  const std::string accounts = account_on(market.url("/list?q=lampe"));
  test::write_file(service.dir().file("accounts.json"), accounts);
  ASSERT_TRUE(service.start({{"BIDWATCH_MARKET_BASE", market.base()}}));
  ASSERT_TRUE(service.wait_for_output(">>> Done."));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(service.stop(), 0);
  // The fetch in flight ends at its own 2 s limit; nothing after it is fetched.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_EQ(service.output().find("Refreshing account"), std::string::npos) << service.output();
}

TEST(ServiceTest, TheMetricsSeamIsWhatTheCycleCountsAndTheRoutesRead) {
  ProcessMetrics metrics;
  const auto cycles_before = process_metrics().update_cycles.load();
  ServiceSeams seams;
  seams.metrics = &metrics;
  TestService service;
  ASSERT_TRUE(service.start({}, std::move(seams)));
  ASSERT_TRUE(service.wait_for_output(">>> Done."));
  for (int i = 0; i < 200 && metrics.update_cycles.load() == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  const std::string exposition = service.get("/metrics").body;
  EXPECT_EQ(service.get("/readyz").body, "ready");
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(metrics.update_cycles.load(), 1u);
  EXPECT_EQ(process_metrics().update_cycles.load(), cycles_before);
  EXPECT_NE(exposition.find("\nbidwatch_update_cycles_total 1\n"), std::string::npos) << exposition;
}

}  // namespace
}  // namespace bidwatch
