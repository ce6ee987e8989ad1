/*
 * Checks how the server handles what arrives on a connection: slow, stalled, oversized, malformed
 * and pipelined requests, and more connections than it can hold. The tests that need a server
 * start their own and pass settings as environment variables, while HttpConnection sends bytes
 * exactly as given and reads the replies or the close. After refused input a further GET shows
 * that the server still answers and that nothing was stored. Timeouts run in real time, so the
 * bounds around them are wide. The flood test limits the server's open files and reads its log
 * from standard output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/limits.hpp"
#include "server/descriptor_limit.hpp"
#include "support/running_server.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

// An account with one empty search is enough to tell stored from not stored: /load/slow answers
// "{}" before the save and something else after it.
const std::string k_account =
    R"({"slow":{"queries":{"http://m/q":{"avg_price":0.0,"auctions":{}}}}})";

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa". Log messages do not overlap themselves, so for them this is the number of
// occurrences.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(RequestTimeTest, UploadThatKeepsSendingOutlastsKeepAlive) {
  TestService server;
  ASSERT_TRUE(server.start({{"BIDWATCH_KEEP_ALIVE", "1"}}));
  HttpConnection connection(server.port());
  const std::string request = raw_post("/save", k_account);
  // Twelve pieces a quarter of a second apart, header and body alike: about 3 s in all,
  // every pause well within keep_alive.
  const std::size_t piece = request.size() / 12 + 1;
  auto begin = Clock::now();
  // The division rounds down and one is added, so at most twelve pieces cover the request: 150
  // bytes would go as eleven pieces of 13 and one of 7.
  for (std::size_t at = 0; at < request.size(); at += piece) {
    ASSERT_TRUE(connection.send_raw(request.substr(at, piece)));
    std::this_thread::sleep_for(milliseconds(250));
  }
  // The upload has to last more than twice the keep-alive of one second, or the reply below would
  // prove nothing.
  ASSERT_GT(Clock::now() - begin, seconds(2));
  HttpReply reply = connection.read_reply();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "Inserted");
  EXPECT_NE(server.get("/load/slow").body, "{}");
}

TEST(RequestTimeTest, RequestThatStopsSendingIsClosedAfterKeepAlive) {
  TestService server;
  ASSERT_TRUE(server.start({{"BIDWATCH_KEEP_ALIVE", "1"}}));
  struct Case {
    const char* label;
    std::string sent;
  };
  // The first request lacks the blank line that ends a header. The second announces 100 bytes and
  // sends 8, so in both cases the server is left waiting for more.
  const Case cases[] = {
      {"in the header", "POST /save HTTP/1.1\r\nHost: x\r\nContent-"},
      {"in the body", "POST /save HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"slow\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send_raw(c.sent));
    auto begin = Clock::now();
    // Closed without an answer, after keep_alive and well before the default of 5 s.
    EXPECT_TRUE(connection.closed_by_peer(seconds(10)));
    // The clock starts after the send, so the server's wait may have begun slightly earlier; half
    // a second allows for that and still rules out an immediate close.
    EXPECT_GT(Clock::now() - begin, milliseconds(500));
    EXPECT_LT(Clock::now() - begin, seconds(4));
  }
  EXPECT_EQ(server.get("/load/slow").body, "{}");
}

TEST(RequestBodyTest, BodyBeyondTheReadLimitIsAnsweredAndTheConnectionCloses) {
  TestService server;
  ASSERT_TRUE(server.start({{"BIDWATCH_LIMITS_JSON", "100"}}));
  struct Case {
    const char* target;
    int status;
  };
  // A known and an unknown path: the status differs, but both connections must close.
  const Case cases[] = {{"/save", 400}, {"/nothing", 404}};
  // Announced beyond the 16 MiB cap and sent a little beyond it: the server reads to the
  // cap, answers and reads no further.
  const std::string head = "HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                           std::to_string(k_max_body_bytes + std::size_t{1024} * 1024) + "\r\n\r\n";
  // With a cap of 16 MiB, 17 MiB are announced and a little over 16 MiB + 64 KiB are sent. A
  // server that waited for the whole announced body would not answer at all.
  const std::string body =
      "{\"a\":\"" + std::string(k_max_body_bytes + std::size_t{64} * 1024, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send_raw(std::string("POST ") + c.target + " " + head));
    ASSERT_TRUE(connection.send_raw(body));
    HttpReply reply = connection.read_reply();
    EXPECT_EQ(reply.status, c.status);
    // The rest of the body is still outstanding, so the next bytes on this connection could not be
    // taken for a new request.
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer(seconds(10)));
  }
  // The log is read through another channel than the reply and may arrive later, hence the wait.
  EXPECT_TRUE(server.wait_for_output("WARN POST /save answered 400 Bad Request", seconds(10)))
      << server.output();
  EXPECT_EQ(server.get("/load/a").body, "{}");
}

TEST(MalformedRequestTest, IsAnsweredAndTheConnectionCloses) {
  TestService server;
  ASSERT_TRUE(server.start());
  struct Case {
    const char* label;
    std::string sent;
    int status;
  };
  const std::string big(std::size_t{100} * 1024, 'x');
  // Eight rows expect 400 and two expect 431, and the log counts below rely on that, so a new row
  // changes them. Content-Length beside Transfer-Encoding is refused because the two disagree on
  // the body: by length it would be the four bytes "4", CR, LF and "{", by chunks it would be
  // "{}{}". Both large rows carry 100 KiB, once in a field and once in the target.
  const Case cases[] = {
      {"not a request line", "HELLO\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"unknown protocol", "GET / HTTX/1.1\r\n\r\n", 400},
      {"space in the target", "GET /a b HTTP/1.1\r\n\r\n", 400},
      {"field without a colon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"Content-Length beside Transfer-Encoding",
       "POST /save HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n4\r\n{}{}"
       "\r\n0\r\n\r\n",
       400},
      {"two Content-Lengths",
       "POST /save HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
      {"chunk size not a number", "POST /save HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       400},
      {"header too large", "GET / HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n", 431},
      {"request line too large", "GET /" + big + " HTTP/1.1\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A refused request ends its connection, so each row needs a new one.
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send_raw(c.sent));
    HttpReply reply = connection.read_reply();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_NE(reply.body.find("<h1>" + std::to_string(c.status) + " "), std::string::npos)
        << reply.body;
    EXPECT_TRUE(connection.closed_by_peer(seconds(10)));
  }
  std::string out = server.output();
  EXPECT_EQ(count_of(out, "WARN Malformed request answered 400 Bad Request: "), 8u) << out;
  EXPECT_EQ(count_of(out, "WARN Malformed request answered 431 Request Header Fields Too Large: "),
            2u)
      << out;
  EXPECT_EQ(server.get("/load/x").body, "{}");
}

TEST(KeepAliveTest, PipelinedRequestsAreAnsweredInOrder) {
  TestService server;
  ASSERT_TRUE(server.start());
  HttpConnection connection(server.port());
  // Four requests go out in one send. The first load must still find nothing and the second must
  // find the account, so the save has to take effect between them, not merely be answered in that
  // place.
  ASSERT_TRUE(connection.send_raw("GET /load/slow HTTP/1.1\r\nHost: x\r\n\r\n" +
                                  raw_post("/save", k_account) +
                                  "GET /load/slow HTTP/1.1\r\nHost: x\r\n\r\n"
                                  "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(connection.read_reply().body, "{}");
  EXPECT_EQ(connection.read_reply().body, "Inserted");
  EXPECT_NE(connection.read_reply().body, "{}");
  EXPECT_EQ(connection.read_reply().status, 404);
  // The connection is still usable after the batch, the 404 included.
  EXPECT_EQ(connection.request("GET", "/load/x").body, "{}");
}

TEST(KeepAliveTest, ExpectContinueGetsTheInterimAnswerBeforeTheBody) {
  TestService server;
  ASSERT_TRUE(server.start());
  HttpConnection connection(server.port());
  // Only the header is sent. The 100 must be read before the body goes out, so a server that
  // waited for the body first would leave the client waiting too.
  ASSERT_TRUE(
      connection.send_raw("POST /save HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                          "Content-Length: " +
                          std::to_string(k_account.size()) + "\r\n\r\n"));
  EXPECT_EQ(connection.read_reply().status, 100);
  ASSERT_TRUE(connection.send_raw(k_account));
  EXPECT_EQ(connection.read_reply().body, "Inserted");
}

TEST(DescriptorLimitTest, ConnectionsGetHalfOfWhatIsLeftAfterTheProcessesOwn) {
  // The expected values follow (limit - 32) / 2 with a minimum of 1: 64 gives 16 and 1024 gives
  // 496. A limit of 0 must also give 1 and not wrap around to a huge unsigned number.
  const std::pair<std::uint64_t, std::size_t> cases[] = {{0, 1},   {34, 1},     {36, 2},
                                                         {64, 16}, {1024, 496}, {1048576, 524272}};
  for (const auto& [limit, connections] : cases) {
    EXPECT_EQ(default_max_connections(limit), connections) << limit;
  }
}

// The binary at a limit of 64 open files, flooded with idle connections: with
// max_connections beyond what the descriptors allow, accepting fails for a while (logged at
// most once a second); with the default the extra connections wait in the backlog. Either
// way /load is answered once the flood goes, and the server keeps running.
TEST(DescriptorLimitTest, FloodOfIdleConnectionsNeitherStopsNorEndsTheServer) {
  // The flood of 150 is larger than the 64 descriptors and than the 16 connections the default
  // derives from them, so both cases are pushed past their limit.
  constexpr unsigned k_descriptors = 64;
  constexpr int k_flood = 150;
  struct Case {
    const char* label;
    std::map<std::string, std::string> environment;
    bool accept_fails;
  };
  const Case cases[] = {
      {"max_connections beyond the descriptors", {{"BIDWATCH_MAX_CONNECTIONS", "1000"}}, true},
      {"max_connections from the descriptor limit", {}, false},
  };
  const std::string failure = "ERROR Accepting a connection failed: Too many open files";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs a free descriptor of its own (UBSan's vptr check probes
    // memory through a pipe) and aborts the process when there is none.
    if (c.accept_fails) continue;
#endif
    RunningServer server;
    auto environment = c.environment;
    environment["BIDWATCH_WORKERS"] = "2";
    // The line about the connection limit that is checked below is logged at INFO.
    environment["BIDWATCH_LOG_LEVEL"] = "info";
    ASSERT_TRUE(server.start(environment, k_descriptors)) << server.process().stdout_text();
    auto begin = Clock::now();
    std::vector<std::unique_ptr<HttpConnection>> flood;
    for (int i = 0; i < k_flood; ++i) {
      flood.push_back(std::make_unique<HttpConnection>(server.port()));
      // The system completes a connection in the listen backlog before the server accepts it, so
      // connecting succeeds here even while accepting fails.
      ASSERT_TRUE(flood.back()->connected()) << i;
    }
    if (c.accept_fails) {
      EXPECT_TRUE(server.process().wait_for_stdout(failure, seconds(10)));
      std::this_thread::sleep_for(milliseconds(1500));  // failing on, logged once a second
    } else {
      std::this_thread::sleep_for(milliseconds(500));
    }
    // Destroying the connections closes them, which gives the server its descriptors back.
    flood.clear();
    HttpReply load;
    // Up to three attempts, since the server may still be working through the closed connections
    // when the first request arrives.
    for (int attempt = 0; attempt < 3 && load.status != 200; ++attempt) {
      load = server.get("/load/x");
    }
    EXPECT_EQ(load.body, "{}");
    // Leaves a moment for a late crash to show before the process is checked.
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(server.process().running());
    std::string out = server.process().stdout_text();
    double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    if (c.accept_fails) {
      EXPECT_GE(count_of(out, failure), 1u) << out;
      // The time is taken from before the flood, so it covers every failure. After 2.3 s, for
      // example, at most three lines are allowed: one at the start and one for each full second.
      EXPECT_LE(static_cast<double>(count_of(out, failure)), elapsed + 1) << out;
    } else {
      EXPECT_EQ(count_of(out, failure), 0u) << out;
      EXPECT_NE(out.find("INFO Connections: at most 16 at once (descriptor limit 64)"),
                std::string::npos)
          << out;
    }
    EXPECT_EQ(out.find("stopped serving"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace bidwatch::test
