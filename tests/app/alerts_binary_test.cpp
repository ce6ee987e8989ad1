// The alerts in the real binary: on beside the history by default, off by their setting or
// with the history.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <map>
#include <string>

#include "support/running_server.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

// Each case starts a server of its own, with its own directory, and differs from the others only
// in the environment.
TEST(AlertsBinaryTest, RoutesAnswerWhileAlertsRunAndNotOtherwise) {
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
    RunningServer server;
    write_file(server.dir().file("accounts.json"), R"({"alice":{"queries":{}}})");
    ASSERT_TRUE(server.start(c.environment)) << c.label << server.process().stdout_text();
    // The request waits for this line, so the answer is that of a server done starting up.
    ASSERT_TRUE(server.process().wait_for_stdout(">>> Done.\n", seconds(30))) << c.label;
    HttpReply rules = server.get("/api/accounts/alice/rules");
    EXPECT_EQ(rules.status, c.status) << c.label;
    // An account without rules gets an empty array, which tells it from the 404 of routes that are
    // not there.
    if (c.status == 200) {
      EXPECT_EQ(rules.body, "[]") << c.label;
    }
    server.process().send_signal(SIGTERM);
    EXPECT_EQ(server.process().wait_for_exit(seconds(10)), 0) << c.label;
    // Read after the exit, so the search also covers what was printed while shutting down.
    EXPECT_EQ(server.process().stdout_text().find("Alerts"), std::string::npos)
        << c.label << server.process().stdout_text();
  }
}

}  // namespace
}  // namespace bidwatch::test
