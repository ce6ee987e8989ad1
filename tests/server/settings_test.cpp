/*
 * Runs the real binary in temporary directories and checks where its settings come from, how wrong
 * values end it, and what the log level, keep-alive time and worker count change. Most tests read
 * the program's standard output, where it reports the settings in use, and then send a request to
 * prove that the port is served. run_in starts the binary directly, which suits tests that expect
 * it to fail or need a special directory, while RunningServer waits until the server is up.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "server/running_server.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

// Whether a TCP port of all IPv4 interfaces can be bound right now.
bool port_is_free(int port) {
  // Tries the bind itself and closes the socket again, so the answer holds just for this moment. A
  // failed socket() gives -1, on which bind fails too, and the port counts as taken.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return free;
}

// A directory with accounts.json "{}" in which the binary is run directly.
std::unique_ptr<Process> run_in(const std::string& directory,
                                std::map<std::string, std::string> environment) {
  write_file(directory + "/accounts.json", "{}");
  // Starts from blanked BIDWATCH_ variables so that values set on the developer's machine don't
  // leak in; the caller's entries then replace the blanks.
  auto env = clean_environment();
  for (auto& [key, value] : environment) env[key] = value;
  return std::make_unique<Process>(BIDWATCH_BINARY, directory, env);
}

TEST(SettingsTest, DefaultsListenOnPort8000OfEveryInterface) {
  // The default port can't be moved without defeating the test, so it is skipped when another
  // program holds the port.
  if (!port_is_free(8000)) GTEST_SKIP() << "port 8000 is in use on this machine";
  TempDir dir;
  auto process = run_in(dir.path(), {});
  ASSERT_TRUE(process->wait_for_stdout("Listening on http://0.0.0.0:8000", seconds(10)))
      << process->stdout_text();
  // The default is two workers per hardware thread: 8 threads give "workers 16".
  std::string workers = std::to_string(2 * std::thread::hardware_concurrency());
  EXPECT_NE(
      process->stdout_text().find("Settings: address 0.0.0.0, port 8000, workers " + workers +
                                  ", keep_alive 5 s, limits.json 1048576 bytes, log_level warning"),
      std::string::npos)
      << process->stdout_text();
  EXPECT_EQ(http_request(8000, "GET", "/load/x").body, "{}");
}

TEST(SettingsTest, FileInAParentDirectoryIsFoundAndVariablesWin) {
  TempDir dir;
  int file_port = free_port();
  // `workers` has to stand above the [limits] header, as TOML counts keys below a header as part
  // of that table.
  write_file(dir.file("bidwatch.toml"),
             "address = \"127.0.0.1\"\nport = " + std::to_string(file_port) +
                 "\nworkers = 3\n[limits]\njson = 1234\n");
  // The file lies two levels above the directory the binary runs in, so finding it takes a walk up
  // through the parents.
  std::string deep = dir.file("a/b");
  std::filesystem::create_directories(deep);

  auto from_file = run_in(deep, {});
  ASSERT_TRUE(from_file->wait_for_stdout("Listening on", seconds(10))) << from_file->stdout_text();
  std::string out = from_file->stdout_text();
  EXPECT_NE(out.find("port " + std::to_string(file_port) + ", workers 3"), std::string::npos)
      << out;
  EXPECT_NE(out.find("limits.json 1234 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("file " + dir.file("bidwatch.toml")), std::string::npos) << out;
  EXPECT_EQ(http_request(file_port, "GET", "/load/x").status, 200);
  // Ends the first process before the second one starts in the same directory, where run_in writes
  // accounts.json anew.
  from_file->kill();

  int env_port = free_port();
  auto from_env =
      run_in(deep, {{"BIDWATCH_PORT", std::to_string(env_port)}, {"BIDWATCH_LIMITS_JSON", "99"}});
  ASSERT_TRUE(from_env->wait_for_stdout("Listening on", seconds(10))) << from_env->stdout_text();
  out = from_env->stdout_text();
  // Settings are merged one by one: the variable replaces the port, while the 3 workers still come
  // from the file.
  EXPECT_NE(out.find("port " + std::to_string(env_port) + ", workers 3"), std::string::npos) << out;
  EXPECT_NE(out.find("limits.json 99 bytes"), std::string::npos) << out;
  EXPECT_EQ(http_request(env_port, "GET", "/load/x").status, 200);
}

struct InvalidCase {
  const char* file;  // bidwatch.toml, empty for none
  std::map<std::string, std::string> env;
  // Both this text and `value` must occur in the output. For an unknown setting `value` holds the
  // message instead, and for a syntax error the pair is the file name and the line.
  const char* key;
  const char* value;
};

TEST(SettingsTest, InvalidValueEndsWithStatusOneAndNamesIt) {
  const InvalidCase cases[] = {
      {"", {{"BIDWATCH_PORT", "abc"}}, "port", "abc"},
      {"", {{"BIDWATCH_PORT", "65536"}}, "port", "65536"},
      {"", {{"BIDWATCH_WORKERS", "0"}}, "workers", "0"},
      {"", {{"BIDWATCH_KEEP_ALIVE", "5s"}}, "keep_alive", "5s"},
      {"", {{"BIDWATCH_LIMITS_JSON", "-1"}}, "limits.json", "-1"},
      {"", {{"BIDWATCH_LOG_LEVEL", "loud"}}, "log_level", "loud"},
      {"", {{"BIDWATCH_ADDRESS", "nowhere"}}, "address", "nowhere"},
      {"", {{"BIDWATCH_MARKET_BASE", "ftp://m"}}, "market_base", "ftp://m"},
      {"", {{"BIDWATCH_CALENDAR_BASE", "calendar"}}, "calendar_base", "calendar"},
      {"port = \"x\"\n", {}, "port", "x"},
      {"keep_alive = -3\n", {}, "keep_alive", "-3"},
      {"[limits]\njson = 0\n", {}, "limits.json", "0"},
      {"prot = 8080\n", {}, "prot", "Unknown setting"},
      {"port = \n", {}, "bidwatch.toml", "line 1"},
  };
  for (const InvalidCase& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.value);
    TempDir dir;
    if (*c.file != '\0') write_file(dir.file("bidwatch.toml"), c.file);
    auto env = c.env;
    // emplace leaves an existing entry alone, so rows that test the port variable keep their bad
    // value and the others get a free port. The row with port "x" in the file gets a good variable
    // as well, and is still expected to fail on the file's value.
    env.emplace("BIDWATCH_PORT", std::to_string(free_port()));
    auto process = run_in(dir.path(), env);
    // A process still running after ten seconds yields no status, which is unequal to 1 and fails
    // the check.
    EXPECT_EQ(process->wait_for_exit(seconds(10)), 1);
    std::string out = process->stdout_text();
    // The program must print a single line, so a start message before the error would fail here.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_NE(out.find(c.key), std::string::npos) << out;
    EXPECT_NE(out.find(c.value), std::string::npos) << out;
  }
}

TEST(SettingsTest, LogLevelChoosesTheLinesShown) {
  struct Case {
    const char* level;
    bool start_lines;  // settings, routes, listening address
    bool warnings;
    bool errors;
  };
  // The start lines are marked INFO but appear at "warning" too; "error" is the first level that
  // hides them.
  const Case cases[] = {
      {"info", true, true, true},
      {"warning", true, true, true},
      {"error", false, false, true},
      {"off", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    TempDir dir;
    int port = free_port();
    auto process = run_in(dir.path(), {{"BIDWATCH_ADDRESS", "127.0.0.1"},
                                       {"BIDWATCH_PORT", std::to_string(port)},
                                       {"BIDWATCH_LOG_LEVEL", c.level}});
    auto deadline = std::chrono::steady_clock::now() + seconds(10);
    // Waiting for "Listening on" would not work here, as two of the levels don't print it. The
    // loop tries to connect every 20 ms instead, for up to ten seconds.
    while (!HttpConnection(port).connected() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(http_request(port, "GET", "/missing").status, 404);
    // The lone bracket is incomplete JSON and causes the ERROR line, as the missing path above
    // causes the WARN line.
    EXPECT_EQ(http_request(port, "POST", "/save", "[").status, 400);
    std::string out = process->stdout_text();
    // Comparing for equality checks both directions: a line has to appear where its flag is true
    // and stay away where it is false.
    EXPECT_EQ(out.find("INFO Listening on") != std::string::npos, c.start_lines) << out;
    EXPECT_EQ(out.find("WARN GET /missing answered 404") != std::string::npos, c.warnings) << out;
    EXPECT_EQ(out.find("ERROR Couldn't parse JSON body") != std::string::npos, c.errors) << out;
  }
}

TEST(SettingsTest, IdleConnectionClosesAfterKeepAlive) {
  RunningServer server;
  ASSERT_TRUE(server.start({{"BIDWATCH_KEEP_ALIVE", "1"}}));
  HttpConnection idle(server.port());
  EXPECT_EQ(idle.request("GET", "/load/x").status, 200);
  auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(idle.closed_by_peer(seconds(5)));
  // The limit of 3 s lies between the 1 s set here and the default of 5 s, so a server that
  // ignored the variable would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(3));
}

TEST(SettingsTest, IdleAndSlowPeersDoNotHoldUpOthers) {
  RunningServer server;
  ASSERT_TRUE(server.start({{"BIDWATCH_WORKERS", "2"}}));
  // Holding the connections here keeps them open until the test ends.
  std::vector<std::unique_ptr<HttpConnection>> peers;
  // Forty peers against two workers: if a waiting connection held a worker, the first two would
  // already block the server. The half-sent requests announce 100 bytes and deliver one.
  for (int i = 0; i < 40; ++i) {
    peers.push_back(std::make_unique<HttpConnection>(server.port()));
    ASSERT_TRUE(peers.back()->connected());
    // Half of them stop in the middle of a request, the others never send anything.
    if (i % 2 == 0) peers.back()->send_raw("POST /save HTTP/1.1\r\nContent-Length: 100\r\n\r\n{");
  }
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(server.get("/load/x").body, "{}");
  // Two seconds is less than the default keep-alive of 5 s, so the answer can't have waited for
  // idle peers to be dropped.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, seconds(2));
}

TEST(SettingsTest, SecondInstanceOnAUsedPortFails) {
  RunningServer first;
  ASSERT_TRUE(first.start());
  TempDir other;
  auto second = run_in(other.path(), {{"BIDWATCH_ADDRESS", "127.0.0.1"},
                                      {"BIDWATCH_PORT", std::to_string(first.port())}});
  auto status = second->wait_for_exit(seconds(10));
  // The status is read through the optional below, so the test stops here if the process never
  // ended.
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(*status, 0);
  EXPECT_NE(
      second->stdout_text().find("Couldn't listen on 127.0.0.1:" + std::to_string(first.port())),
      std::string::npos)
      << second->stdout_text();
  // The failed start must leave the first server working.
  EXPECT_EQ(first.get("/load/x").status, 200);
}

}  // namespace
}  // namespace bidwatch::test
