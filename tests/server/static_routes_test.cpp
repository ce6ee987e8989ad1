/*
 * Checks what the static file routes answer, what they log, and how they share paths with the
 * load, save and proxy routes. Most tests call the routes inside this process through the
 * StaticRoutesTest fixture, which is quick and makes the log easy to capture. Where the bytes on
 * the connection matter, as for HEAD and for a slow reader, a TestService is started and spoken to
 * over a socket. The last test runs the real binary and reads its start-up log.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/captured_output.hpp"
#include "support/fake_market.hpp"
#include "support/in_process_routes.hpp"
#include "support/running_server.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

constexpr const char* k_index = "<h1>bidwatch</h1>\n";
// The table compares this with the reply's type, so a file without a known extension must yield an
// empty type and not a guessed one.
constexpr const char* k_no_type = "";  // the response has no Content-Type header

struct Case {
  const char* method;
  const char* target;
  int status;
  const char* content_type;
  std::optional<std::string> body;  // no value: only status and type are checked
};

// The files of the web app directory most tests serve, and one beside it.
template <class Server>
void add_files(Server& server) {
  // Works for InProcessRoutes and TestService alike, as both offer add_file and dir(). Several
  // files exist so that a 404 for them proves a refusal: without the file, the answer would be the
  // same for a plain missing name.
  server.add_file("index.html", k_index);
  server.add_file("app.JS", "let x = 1;");
  server.add_file("README", "read me");
  server.add_file(".hidden", "secret");
  server.add_file("sub/.git/config", "secret");
  server.add_file("sub/page.txt", "page");
  server.add_file("docs/index.html", "docs index");
  // This directory exists but has no index.html, so a request for it must give 404 and not a
  // listing.
  server.add_file("empty/other.txt", "x");
  server.add_file("my file.txt", "spaced");
  // This name and the next two are valid on disk, yet requests for them are refused because of the
  // characters ":", ">" and "*".
  server.add_file("c:", "drive");
  server.add_file("x>", "arrow");
  server.add_file("*star", "star");
  server.add_file("a+b.css", "plus");
  server.add_file("photo.JpEg", "jpeg");
  server.add_file("archive.tar.gz", "gz");
  server.add_file("manifest.webmanifest", "{}");
  server.add_file("icons/icon.svg", "<svg/>");
  server.add_file("icons/icon-192.png", "png");
  // Lies next to the served directory, where a path that climbed out with ".." would find it.
  write_file(server.dir().file("outside"), "outside");
}

// The routes called in this process, serving the files above.
class StaticRoutesTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so files added or changed by one test
  // are gone in the next.
  void SetUp() override { add_files(routes_); }

  InProcessRoutes routes_;
};

TEST_F(StaticRoutesTest, AnswersEachRequestByTheTable) {
  // Percent escapes are decoded before dots are judged: "/sub/%2E%2E/README" leads to README and
  // "/%2Ehidden" is refused like "/.hidden". An escaped slash does not split a piece, so
  // "/sub%2Fpage.txt" misses sub/page.txt. "/a/../index.html" works although there is no directory
  // "a", so ".." is resolved on the text of the path. "/proxy/http:/x" has one piece too many for
  // the proxy route and ends as a missing file, and so does GET "/save", which is a route for POST
  // alone.
  const Case cases[] = {
      {"GET", "/", 200, "text/html; charset=utf-8", k_index},
      {"HEAD", "/", 200, "text/html; charset=utf-8", k_index},
      {"GET", "/index.html?x=1", 200, "text/html; charset=utf-8", k_index},
      {"GET", "/app.JS", 200, "application/javascript", "let x = 1;"},
      {"HEAD", "/app.JS", 200, "application/javascript", "let x = 1;"},
      {"GET", "/README", 200, k_no_type, "read me"},
      {"GET", "/photo.JpEg", 200, "image/jpeg", "jpeg"},
      {"GET", "/archive.tar.gz", 200, "application/gzip", "gz"},
      {"GET", "/a+b.css", 200, "text/css; charset=utf-8", "plus"},
      {"GET", "/manifest.webmanifest", 200, "application/manifest+json", "{}"},
      {"GET", "/icons/icon.svg", 200, "image/svg+xml", "<svg/>"},
      {"GET", "/icons/icon-192.png", 200, "image/png", "png"},
      {"GET", "/my%20file.txt", 200, "text/plain; charset=utf-8", "spaced"},
      {"GET", "/docs", 200, "text/html; charset=utf-8", "docs index"},
      {"GET", "/docs/", 200, "text/html; charset=utf-8", "docs index"},
      {"GET", "//sub//page.txt", 200, "text/plain; charset=utf-8", "page"},
      {"GET", "/a/../index.html", 200, "text/html; charset=utf-8", k_index},
      {"GET", "/sub/%2E%2E/README", 200, k_no_type, "read me"},
      {"GET", "/empty", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/missing.txt", 404, "text/html; charset=utf-8", std::nullopt},
      {"HEAD", "/missing.txt", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/.hidden", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/%2Ehidden", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/sub/.git/config", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/../outside", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/%2E%2E/outside", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/sub%2Fpage.txt", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/c:", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/x%3E", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/%2Astar", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/%FF", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/README%00", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/save", 404, "text/html; charset=utf-8", std::nullopt},
      {"PUT", "/save", 404, "text/html; charset=utf-8", std::nullopt},
      {"POST", "/load/x", 404, "text/html; charset=utf-8", std::nullopt},
      {"POST", "/index.html", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/load", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/load/x/y", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/load/x", 200, "application/json", "{}"},
      {"GET", "/load/x?anything=1", 200, "application/json", "{}"},
      {"HEAD", "/load/x", 200, "application/json", "{}"},
      {"GET", "/proxy/", 404, "text/html; charset=utf-8", std::nullopt},
      {"GET", "/proxy/http:/x", 404, "text/html; charset=utf-8", std::nullopt},
  };
  // A HEAD request is routed as GET; the server leaves its body out on the wire
  // (HeadCarriesTheLengthOfTheGetBody).
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    RouteAnswer reply = routes_.request(c.method, c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.content_type, c.content_type);
    // Rows without a body are the 404 ones, whose page is checked for its title text below.
    if (c.body) {
      EXPECT_EQ(reply.body, *c.body);
    }
    if (c.status == 404) {
      EXPECT_NE(reply.body.find("404 Not Found"), std::string::npos);
    }
  }
}

// On the real server, for immediate and deferred (proxied) answers alike.
TEST_F(StaticRoutesTest, HeadCarriesTheLengthOfTheGetBody) {
  // Declared before the server so that it is destroyed after it and stays reachable for as long as
  // the server runs.
  FakeMarket market;
  market.serve("/img.png", FakeResponse::html("picture bytes"));
  TestService server;
  add_files(server);
  ASSERT_TRUE(server.start({{"BIDWATCH_MARKET_BASE", market.base()}})) << server.output();
  // The market URL is percent-encoded because the proxy route takes a single piece, and bare
  // slashes would split it into several.
  const std::string proxied = "/proxy/" + percent_encode(market.url("/img.png"));
  const std::string targets[] = {"/", "/app.JS", "/load/x", "/missing.txt", proxied};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    HttpReply get = http_request(server.port(), "GET", target);
    // An empty body would make the HEAD checks meaningless: the length would be 0, and a body sent
    // by mistake could not be noticed.
    EXPECT_NE(get.body, "");
    HttpConnection connection(server.port());
    HttpReply head = connection.request("HEAD", target);
    EXPECT_EQ(head.status, get.status);
    // HEAD must announce the length that GET really delivered, so the size is taken from the
    // received body and not from its header.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size()));
    EXPECT_EQ(head.header("content-type"), get.header("content-type"));
    // Nothing follows the headers: the next answer on the connection is the next request's.
    EXPECT_EQ(connection.request("GET", "/README").body, "read me");
  }
}

TEST_F(StaticRoutesTest, ServesFilesInTheirStateAtRequestTime) {
  // This early 404 matters for the next check: the routes must not remember that the file was
  // missing.
  EXPECT_EQ(routes_.get("/later.txt").status, 404);
  routes_.add_file("later.txt", "now here");
  EXPECT_EQ(routes_.get("/later.txt").body, "now here");
  // Replaces the file written by SetUp; the new text must be served without a restart.
  routes_.add_file("index.html", "changed");
  EXPECT_EQ(routes_.get("/").body, "changed");
}

TEST_F(StaticRoutesTest, WarnsOncePerUnopenableFile) {
  // Both answers live outside the lambda so that they can be checked once the capture has ended.
  RouteAnswer missing;
  RouteAnswer load;
  CapturedOutput log = capture_output([&] {
    missing = routes_.get("/missing.txt");
    load = routes_.get("/load/x");
  });
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(load.status, 200);
  // The whole output is compared, so the line must appear once and the successful load must add
  // none.
  EXPECT_EQ(log.out, "WARN Couldn't open static file " + routes_.static_root() +
                         "/missing.txt: No such file or directory\n");
}

// A reader slower than the write time limits of the HTTP library's defaults still gets
// the whole file: waiting on a slow peer costs no worker and is no error.
TEST_F(StaticRoutesTest, SlowReaderGetsTheWholeFile) {
  constexpr std::size_t k_size = std::size_t{10} * 1024 * 1024;
  TestService server;
  // Ten MiB is far more than the small receive buffer set below can take, so the server has to
  // wait for this reader again and again.
  server.add_file("big.bin", std::string(k_size, 'x'));
  ASSERT_TRUE(server.start()) << server.output();
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The buffer is shrunk before connecting, since TCP settles the window it offers when the
  // connection is set up. With a large one the system could take in much of the file at once and
  // hide the slow reading.
  int small = 32 * 1024;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // "Connection: close" lets the loop below recognise the end of the file by the end of the
  // connection, without parsing a length.
  const std::string request = "GET /big.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  // A recv that gets nothing for 5 s fails, so a stalled server ends the loop instead of hanging
  // the test.
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  // About 1.3 MB/s: the file takes some 8 s, longer than any write limit of 5 s.
  std::size_t received = 0;
  // Each round takes at most 32 KiB and then pauses 25 ms. Ten MiB need at least 320 rounds, which
  // makes 8 s of pauses, and the deadline of 40 s leaves room for shorter reads.
  char buffer[32 * 1024];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  while (std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Zero means that the server closed the connection, a negative value an error or the timeout
    // set above; both end the reading.
    if (n <= 0) break;
    received += static_cast<std::size_t>(n);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::close(fd);
  // The count includes the response header, so a complete answer is larger than the file itself.
  EXPECT_GT(received, k_size);
  EXPECT_EQ(server.output().find("ERROR"), std::string::npos) << server.output();
}

TEST(StaticRoutesWithoutWebappTest, AnswersNotFoundButServesTheRoutes) {
  // add_files is not called here, so the routes start without any web app files.
  InProcessRoutes routes;
  EXPECT_EQ(routes.get("/").status, 404);
  EXPECT_EQ(routes.get("/index.html").status, 404);
  EXPECT_EQ(routes.get("/load/x").body, "{}");
  EXPECT_EQ(routes.post("/save", "{}").body, "Inserted");
  // A file that appears later is served at once, so the missing start page was not a lasting
  // state.
  routes.add_file("index.html", "late");
  EXPECT_EQ(routes.get("/").body, "late");
}

// The real program's own lines, with the settings file and the web app of its working
// directory and a port the system picks: settings and routes before it listens, then the
// address to open; afterwards
// at the default level only warnings, one per answer with an error status and per file that
// cannot be opened.
TEST(StartupLogTest, ListsSettingsAndRoutesBeforeListening) {
  RunningServer server;
  // The file has to be there before the start. It sets just the workers, which shows in the
  // settings line as 3.
  write_file(server.dir().file("bidwatch.toml"), "workers = 3\n");
  ASSERT_TRUE(server.start());
  EXPECT_EQ(http_request(server.port(), "GET", "/missing.txt").status, 404);
  EXPECT_EQ(http_request(server.port(), "GET", "/load/x").status, 200);
  // The reply and the log line travel separately, so the test waits for the line before it takes
  // its copy of the output.
  ASSERT_TRUE(server.process().wait_for_stdout("answered 404", std::chrono::seconds(30)));
  std::string out = server.process().stdout_text();
  const std::string listening =
      "INFO Listening on http://127.0.0.1:" + std::to_string(server.port()) + "\n";
  // The settings line shows port 0, the value asked for, while the listening line shows the port
  // the system picked. This loop checks that the lines are present; their order follows from the
  // checks below.
  const std::string lines[] = {"INFO Settings: address 127.0.0.1, port 0, workers 3, ",
                               ", file " + server.dir().file("bidwatch.toml") + "\n",
                               "INFO Route save: POST /save (rank -4)",
                               "INFO Route load: GET /load/<account> (rank -1)",
                               "INFO Route proxy_gate: GET /proxy/<url> (rank -1)",
                               "INFO Route static index: GET / (rank 10)",
                               "INFO Route static files: GET /<path..> (rank 10)",
                               listening};
  for (const std::string& line : lines) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  // Joined into one string, the two lines must follow each other directly.
  const std::string open = listening +
                           "INFO Open http://127.0.0.1:" + std::to_string(server.port()) +
                           "/ in a browser\n";
  // The test must stop here if the text is missing, because the position is used to cut the output
  // below.
  ASSERT_NE(out.find(open), std::string::npos) << out;
  std::string after = out.substr(out.find(open) + open.size());
  // No INFO line may follow the address to open. As the loop above found the settings and route
  // lines, they must all have come before it.
  EXPECT_EQ(after.find("INFO"), std::string::npos) << after;
  // The path is relative because the program serves the webapp directory inside its working
  // directory.
  EXPECT_NE(after.find("WARN Couldn't open static file webapp/missing.txt"), std::string::npos)
      << after;
  EXPECT_NE(after.find("WARN GET /missing.txt answered 404 Not Found"), std::string::npos) << after;
  // The load was answered with 200 and therefore leaves no line at the default level.
  EXPECT_EQ(after.find("/load/x"), std::string::npos) << after;
}

}  // namespace
}  // namespace bidwatch::test
