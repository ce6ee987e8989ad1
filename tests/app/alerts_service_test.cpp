// The alerts in the whole service: on beside the history by default, off by their setting or
// with the history.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

// The same request is made under three environments; a fresh service for each keeps one case's
// state out of the next.
TEST(AlertsServiceTest, RoutesAnswerWhileAlertsRunAndNotOtherwise) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> environment;
    int status;
  };
  const Case cases[] = {
      {"the defaults", {}, 200},
      {"alerts off", {{"BIDWATCH_ALERTS", "false"}}, 404},
      {"history off", {{"BIDWATCH_HISTORY", "false"}}, 404},
  };
  for (const Case& c : cases) {
    TestService service;
    // The accounts file has to be in place before the start; its one account has no queries.
    write_file(service.dir().file("accounts.json"), R"({"alice":{"queries":{}}})");
    ASSERT_TRUE(service.start(c.environment)) << c.label << service.output();
    ASSERT_TRUE(service.wait_for_output(">>> Done.\n", seconds(30))) << c.label;
    HttpReply rules = service.get("/api/accounts/alice/rules");
    EXPECT_EQ(rules.status, c.status) << c.label;
    // The body is compared only where the route exists; what a 404 carries is left open.
    if (c.status == 200) {
      EXPECT_EQ(rules.body, "[]") << c.label;
    }
    // Stopping comes before the last look at the output, so that lines written during the stop are
    // searched too.
    EXPECT_EQ(service.stop(), 0) << c.label;
    EXPECT_EQ(service.output().find("Alerts"), std::string::npos) << c.label << service.output();
  }
}

}  // namespace
}  // namespace bidwatch::test
