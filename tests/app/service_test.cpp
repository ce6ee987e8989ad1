/*
 * Runs the whole service against temporary files and a fake marketplace, and checks its start, its
 * update cycle and its end. Most tests go through TestService, which starts the program with
 * environment variables, collects its output and returns the exit status from stop(); two open a
 * Service directly from Settings, and no server listens there. The accounts file has to be written
 * before the start, because that is when it is read. A cycle may print its last line while a
 * refresh is still running, so tests that need the result poll for it with a limit.
 */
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

// LISTING is a mark that account_on() replaces with a real address, as the fake marketplace's port
// is known only at run time.
const char* const k_account =
    R"({"alice": {"queries": {"LISTING": {"auctions": {}, "avg_price": 0.0}},)"
    R"( "timestamp": 1}})";

// The 7 is the length of "LISTING". The address may be longer or shorter, since replace() shifts
// the rest of the text.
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
    // Each search begins where the last match started, so a line that occurs only earlier in the
    // output counts as missing.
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
  // stop() returns the exit status. It has to come before the file is read below, because the save
  // is written out on the way down.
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
    // A failed start must leave the accounts file as it was, above all the undecodable one, whose
    // content the user may still want to repair.
    EXPECT_EQ(test::read_file(service.dir().file("accounts.json")), c.accounts) << c.label;
  }
}

TEST(ServiceTest, StopCutsARefreshShortAndEndsWithoutWaitingForIt) {
  test::FakeMarket market;
  // Every listing answers only after 20 s: the refresh is in its fetch when the stop comes.
  market.handle([](const test::FakeRequest&) {
    // 20 s is twice the limit the test allows for the stop, so a stop that waited for this answer
    // would fail the test.
    test::FakeResponse slow = test::FakeResponse::html("<html></html>");
    slow.delay_before_headers = 20s;
    return std::optional<test::FakeResponse>(slow);
  });
  TestService service;
  const std::string accounts = account_on(market.url("/list?q=lampe"));
  test::write_file(service.dir().file("accounts.json"), accounts);
  ASSERT_TRUE(service.start({{"BIDWATCH_MARKET_BASE", market.base()}}));
  // The line comes while the refresh is still held in its fetch, which is the state the stop has
  // to meet.
  ASSERT_TRUE(service.wait_for_output(">>> Done."));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(service.stop(), 0);
  // The fetch in flight ends at its own 2 s limit; nothing after it is fetched.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
  EXPECT_EQ(service.output().find("Refreshing account"), std::string::npos) << service.output();
}

TEST(ServiceTest, TheMetricsSeamIsWhatTheCycleCountsAndTheRoutesRead) {
  // Declared before the service, which keeps a pointer to it, so that it outlives the service.
  ProcessMetrics metrics;
  // The process-wide count may have been raised by other tests in this program, so it is compared
  // with its value from before and not with zero.
  const auto cycles_before = process_metrics().update_cycles.load();
  ServiceSeams seams;
  seams.metrics = &metrics;
  TestService service;
  ASSERT_TRUE(service.start({}, std::move(seams)));
  ASSERT_TRUE(service.wait_for_output(">>> Done."));
  // The cycle's line may be printed before the count goes up. The loop waits at most 2000 times 5
  // ms, 10 s, and a timeout shows in the checks below.
  for (int i = 0; i < 2000 && metrics.update_cycles.load() == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  const std::string exposition = service.get("/metrics").body;
  EXPECT_EQ(service.get("/readyz").body, "ready");
  EXPECT_EQ(service.stop(), 0);
  EXPECT_EQ(metrics.update_cycles.load(), 1u);
  EXPECT_EQ(process_metrics().update_cycles.load(), cycles_before);
  // The line break in front keeps the name from matching inside a comment line, and the one behind
  // makes the value exactly 1, not 10 or 12.
  EXPECT_NE(exposition.find("\nbidwatch_update_cycles_total 1\n"), std::string::npos) << exposition;
}

// One update cycle run on the test's thread by a service opened but not run, as the tests
// and the benches of the cycle drive it: the refresh goes through the seam around it, the
// kept connections, the history and the alerts' watch; no server listens.
TEST(ServiceTest, RunCycleRefreshesThroughTheProgramsWiringWithoutRunning) {
  test::FakeMarket market;
  // Goes with reuse_connections below: both ends must keep the connection open for the two pages
  // to share one.
  market.keep_connections(true);
  const std::string listing = market.url("/list?q=lampe");
  const std::string auction = market.url("/market/item/7");
  market.serve(
      "/list?q=lampe",
      test::FakeResponse::html("<html><body><table><tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a "
                               "href=\"item/7\">Lampe</a></td><td align=\"center\"><img "
                               "src=\"pics/cache/7.jpg\"></td><td align=\"center\" nowrap>2 Tage "
                               "04:12</td><td>12,50 EUR</td></tr></table></body></html>"));
  // Dearer than the listing's 12,50 EUR on purpose: the 13.0 checked below can only have come from
  // the auction's own page.
  market.serve("/market/item/7",
               test::FakeResponse::html("<html><body><b>13,00 EUR</b></body></html>"));
  test::TempDir dir;
  Settings settings;
  settings.address = "127.0.0.1";
  settings.port = 0;
  settings.market.market_base = market.base();
  settings.pacing.reuse_connections = true;
  ServiceSeams seams;
  seams.paths = {.accounts_file = dir.file("accounts.json"),
                 .history_file = dir.file("bidwatch.db"),
                 .static_root = dir.file("webapp")};
  // Atomic because the refresh need not run on the test's thread, and declared before the service
  // because the wrapper holds it by reference.
  std::atomic<int> refreshes{0};
  // Receives the program's own refresh and returns a wrapper that counts the call and passes it
  // on, so the real work is still done.
  seams.around_refresh = [&refreshes](UpdateDaemon::Refresh refresh) -> UpdateDaemon::Refresh {
    return [&refreshes, refresh = std::move(refresh)](const std::string& name,
                                                      const Account& account) {
      ++refreshes;
      return refresh(name, account);
    };
  };
  AccountMap accounts;
  // operator[] creates both the account and an empty search, all that a refresh needs to begin.
  accounts["alice"].queries[listing];
  const auto service = Service::open(settings, std::move(accounts), std::move(seams));
  ASSERT_NE(service->history(), nullptr);
  ASSERT_NE(service->alerts(), nullptr);

  service->run_cycle();
  // run_cycle() may return before its refresh has ended, so this waits up to 1000 times 10 ms, 10
  // s. The ASSERT after it stops the test if the refresh is still running.
  for (int i = 0; i < 1000 && service->store().refreshes_running() > 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(service->store().refreshes_running(), 0u);
  EXPECT_EQ(refreshes.load(), 1);
  EXPECT_EQ(market.connections_accepted(), 1u)
      << "the listing and the auction's page on one kept connection";
  EXPECT_EQ(service->port(), 0) << "no server";
  const auto alice = service->store().find("alice");
  ASSERT_NE(alice, nullptr);
  const auto& auctions = alice->account->queries.at(listing).auctions;
  ASSERT_EQ(auctions.count(auction), 1u);
  EXPECT_EQ(auctions.at(auction).price, 13.0f);
  // The record must be in the history before it is queried, or the lookup could miss it.
  ASSERT_TRUE(service->history()->flush(10s));
  const auto seen = service->history()->auction_history("alice", auction, listing);
  // Two levels: `seen` itself is false if the query failed, while a query that worked but found no
  // such auction gives an empty value inside it.
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_TRUE(seen->has_value()) << "the refresh was recorded";

  // The next cycle writes the file of what the first one brought.
  service->run_cycle();
  // Read without a wait: the file has to be written by the time run_cycle() returns.
  EXPECT_NE(test::read_file(dir.file("accounts.json")).find(auction), std::string::npos);
}

TEST(ServiceTest, HistoryAndAlertsAreNoneWhenTurnedOff) {
  test::TempDir dir;
  ServiceSeams seams;
  seams.paths = {.accounts_file = dir.file("accounts.json"),
                 .history_file = dir.file("bidwatch.db"),
                 .static_root = dir.file("webapp")};
  Settings settings;
  settings.alerts = false;
  // `seams` is copied here, not moved, because the second service is opened with the same paths.
  const auto without_alerts = Service::open(settings, {}, seams);
  EXPECT_NE(without_alerts->history(), nullptr);
  EXPECT_EQ(without_alerts->alerts(), nullptr);
  settings.history = false;
  settings.alerts = true;  // nothing without the history
  const auto without_history = Service::open(settings, {}, seams);
  EXPECT_EQ(without_history->history(), nullptr);
  EXPECT_EQ(without_history->alerts(), nullptr);
}

TEST(ServiceTest, AFailedStartLeavesNoCycleRunning) {
  test::FakeMarket taken;  // holds a port on 127.0.0.1
  TestService service;
  ServiceSeams seams;
  seams.cycle_pause = 10ms;
  // The port is in use by the marketplace, so the start fails at listening, with the settings and
  // accounts already accepted.
  EXPECT_FALSE(service.start({{"BIDWATCH_PORT", std::to_string(taken.port())}}, seams));
  EXPECT_EQ(service.stop(), 1);
  // Taken after stop(), so the failure's own lines are in it and any difference later means that
  // something is still running.
  const std::string after_run = service.output();
  std::this_thread::sleep_for(200ms);  // twenty pauses: a cycle left running would print
  EXPECT_EQ(service.output(), after_run);
}

}  // namespace
}  // namespace bidwatch
