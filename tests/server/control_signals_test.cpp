#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>

#include "store/accounts_file.hpp"
#include "support/running_server.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const std::string k_account =
    R"({"alice":{"queries":{"http://m/q":{"avg_price":0.0,"auctions":{}}}}})";

// Whether the accounts file in `dir` holds the account "alice".
bool file_holds_alice(const TempDir& dir) {
  auto accounts = read_accounts_file(dir.file("accounts.json"));
  return accounts && accounts->contains("alice");
}

// The server once its first update cycle has written the file: from then on only the last
// write can hold a save, since the next cycle is 30 s away.
bool start_after_first_cycle(RunningServer& server) {
  return server.start() && server.process().wait_for_stdout(">>> Done.\n", seconds(30));
}
bool start_after_first_cycle(TestService& service) {
  return service.start() && service.wait_for_output(">>> Done.\n", seconds(30));
}

TEST(StopSignalTest, SavedAccountsAreWrittenAndTheStatusIsZero) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    RunningServer server;
    ASSERT_TRUE(start_after_first_cycle(server));
    HttpConnection idle(server.port());
    ASSERT_EQ(idle.request("GET", "/load/x").body, "{}");
    ASSERT_EQ(server.post("/save", k_account).body, "Inserted");
    ASSERT_TRUE(file_holds_alice(server.dir()));  // answered once on disk
    auto begin = Clock::now();
    server.process().send_signal(signal);
    EXPECT_EQ(server.process().wait_for_exit(seconds(10)), 0) << server.process().stdout_text();
    // The idle connection is closed at once rather than waited for.
    EXPECT_LT(Clock::now() - begin, seconds(3));
    EXPECT_TRUE(idle.closed_by_peer(seconds(1)));
    EXPECT_TRUE(file_holds_alice(server.dir()));
  }
}

// The stop that SIGTERM asks for (StopSignalTest), asked of the service itself.
TEST(StopTest, RequestInProgressIsAnsweredBeforeTheEnd) {
  TestService service;
  ASSERT_TRUE(start_after_first_cycle(service));
  HttpConnection connection(service.port());
  const std::string request = raw_post("/save", k_account);
  ASSERT_TRUE(connection.send_raw(request.substr(0, request.size() / 2)));
  std::this_thread::sleep_for(milliseconds(200));
  service.service().stop();
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_TRUE(service.running());
  ASSERT_TRUE(connection.send_raw(request.substr(request.size() / 2)));
  HttpReply reply = connection.read_reply();
  EXPECT_EQ(reply.body, "Inserted");
  EXPECT_EQ(reply.header("connection"), "close");
  EXPECT_EQ(service.stop(), 0);
  EXPECT_TRUE(file_holds_alice(service.dir()));
}

TEST(StopSignalTest, SecondSignalEndsTheProcessAtOnce) {
  RunningServer server;
  ASSERT_TRUE(start_after_first_cycle(server));
  // A request that stops sending: the stop would wait for it for a few seconds.
  HttpConnection stalled(server.port());
  ASSERT_TRUE(stalled.send_raw(raw_post("/save", k_account).substr(0, 60)));
  std::this_thread::sleep_for(milliseconds(200));
  server.process().send_signal(SIGTERM);
  std::this_thread::sleep_for(milliseconds(500));
  ASSERT_TRUE(server.process().running());
  auto begin = Clock::now();
  server.process().send_signal(SIGINT);
  // SIGINT is 2, so the status is 130, the shell convention for an end by that signal. A status
  // built from the first signal, SIGTERM (15), would be 143.
  EXPECT_EQ(server.process().wait_for_exit(seconds(10)), 128 + SIGINT);
  EXPECT_LT(Clock::now() - begin, seconds(1));
}

// At the default level `warning` a successful request prints nothing; at `info` one line.
// The reload that SIGHUP asks for (ReloadSignalTest), asked of the service itself.
TEST(ReloadTest, LogLevelChangesWhileRunningAndAnInvalidFileChangesNothing) {
  TestService service;
  const std::string toml = service.dir().file("bidwatch.toml");
  write_file(toml, "log_level = \"warning\"\n");
  ASSERT_TRUE(service.start());
  EXPECT_EQ(service.get("/load/a").status, 200);

  write_file(toml, "log_level = \"info\"\nworkers = 3\n");
  service.service().reload();
  EXPECT_TRUE(service.wait_for_output(
      "\nSettings reloaded from " + toml + ": log_level info applied; needs a restart: workers\n",
      seconds(10)))
      << service.output();
  EXPECT_EQ(service.get("/load/b").status, 200);
  EXPECT_TRUE(service.wait_for_output("\nINFO GET /load/b answered 200 OK\n", seconds(10)))
      << service.output();

  write_file(toml, "log_level = \"loud\"\n");
  service.service().reload();
  EXPECT_TRUE(service.wait_for_output(
      "\nSettings not reloaded, the running ones stay: Invalid setting log_level = \"loud\" (in " +
          toml + "): expected one of info, warning, error, off\n",
      seconds(10)))
      << service.output();
  EXPECT_EQ(service.get("/load/c").status, 200);
  EXPECT_TRUE(service.wait_for_output("\nINFO GET /load/c answered 200 OK\n", seconds(10)))
      << service.output();

  write_file(toml, "log_level = \"warning\"\n");
  service.service().reload();
  EXPECT_TRUE(service.wait_for_output(
      "\nSettings reloaded from " + toml + ": log_level warning applied; nothing needs a restart\n",
      seconds(10)))
      << service.output();
  EXPECT_EQ(service.get("/load/d").status, 200);
  EXPECT_EQ(service.get("/missing").status, 404);
  EXPECT_TRUE(service.wait_for_output("WARN GET /missing answered 404", seconds(10)));

  std::string out = service.output();
  EXPECT_EQ(out.find("/load/a"), std::string::npos) << out;
  EXPECT_EQ(out.find("/load/d"), std::string::npos) << out;
  EXPECT_TRUE(service.running());
}

// A service's file may be written after the start: the variable's file is read at every
// reload, and the working directory's bidwatch.toml never. SIGHUP reads the process's own
// environment and working directory, as only the binary shows.
TEST(ReloadSignalTest, ReadsTheFileTheConfigVariableNamesOnceItExists) {
  RunningServer server;
  // A decoy: if a reload read this file, its line would name `workers` as needing a restart.
  write_file(server.dir().file("bidwatch.toml"), "workers = 3\n");
  TempDir etc;
  // Only the path is passed at the start; the file itself is written later, so the server has to
  // start without it.
  const std::string toml = etc.file("bidwatch.toml");
  ASSERT_TRUE(server.start({{"BIDWATCH_CONFIG", toml}}));
  Process& process = server.process();
  EXPECT_TRUE(process.wait_for_stdout(", file none", seconds(10))) << process.stdout_text();

  write_file(toml, "log_level = \"info\"\n");
  process.send_signal(SIGHUP);
  EXPECT_TRUE(process.wait_for_stdout(
      "\nSettings reloaded from " + toml + ": log_level info applied; nothing needs a restart\n",
      seconds(10)))
      << process.stdout_text();
  EXPECT_EQ(server.get("/load/a").status, 200);
  EXPECT_TRUE(process.wait_for_stdout("\nINFO GET /load/a answered 200 OK\n", seconds(10)))
      << process.stdout_text();
}

}  // namespace
}  // namespace bidwatch::test
