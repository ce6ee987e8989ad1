/*
 * Checks how the server finds the end of a request body by sending raw bytes to a running
 * TestService and then looking at the replies, the stored accounts and the server's log. One table
 * holds headers that must be refused with the connection closed, another holds sound ones after
 * which the same connection must serve a second request. The last test sends JSON bodies over the
 * limits of single API routes. Each test starts its own server, so accounts and log counts of one
 * don't reach the next.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>

#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

// The text is 69 bytes long, which chunked() announces as 45 in hexadecimal.
const std::string k_account =
    R"({"framed":{"queries":{"http://m/q":{"avg_price":0.0,"auctions":{}}}}})";
// What a request of the cases below would carry in its body if the server read the body as
// a request of its own: a save that would add the account "smuggled".
const std::string k_smuggled = R"({"smuggled":{"queries":{}}})";

// Overlapping matches count too, because the search resumes one character after each hit: "aa" is
// found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

// Sends the body as one chunk: its size in hexadecimal, the data, then the zero-size chunk that
// ends the message. The body must not be empty, since its own size line of 0 would already end the
// message and leave the rest over as stray bytes.
std::string chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

// A save whose header ends in `fields`, followed by a second save that must never be read.
std::string save_then_smuggled(const std::string& fields, const std::string& body) {
  // `fields` must bring its own line ends, as the "\r\n" added after it is the blank line that
  // closes the header. The second save follows in the same bytes, so a server that reads on after
  // the first request finds it at once.
  return "POST /save HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + body +
         raw_post("/save", k_smuggled);
}

TEST(RequestFramingTest, HeaderThatCannotFrameItsBodyIsRefusedAndTheConnectionCloses) {
  TestService server;
  ASSERT_TRUE(server.start());
  const std::string body = chunked(k_account);
  // This is the true length of the chunked text: 69 bytes of data, 4 before and 7 after them, 80
  // in all. Where it stands beside "chunked", both fields would end the body at the same byte, so
  // the refusal is due to the combination alone.
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* label;
    std::string sent;
  };
  // Rows about the coding send the chunked body, the others the two bytes "{}". The lengths
  // matter: in "2, 3" a reader that chose 3 would swallow the P of the POST that follows. The two
  // NUL rows pass their length, 32 and 31, because a string built from the literal alone would
  // stop at the NUL.
  const Case cases[] = {
      {"chunked, then identity",
       save_then_smuggled("Transfer-Encoding: chunked, identity\r\n", body)},
      {"xchunked", save_then_smuggled("Transfer-Encoding: xchunked\r\n", body)},
      {"identity", save_then_smuggled("Transfer-Encoding: identity\r\n", body)},
      {"empty coding", save_then_smuggled("Transfer-Encoding:\r\n", body)},
      {"list ending in gzip", save_then_smuggled("Transfer-Encoding: chunked, gzip\r\n", body)},
      {"gzip, then chunked", save_then_smuggled("Transfer-Encoding: gzip, chunked\r\n", body)},
      {"chunked twice", save_then_smuggled("Transfer-Encoding: chunked, chunked\r\n", body)},
      {"two fields",
       save_then_smuggled("Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n", body)},
      {"chunked beside a length",
       save_then_smuggled("Transfer-Encoding: chunked\r\n" + length, body)},
      {"a length beside chunked",
       save_then_smuggled(length + "Transfer-Encoding: chunked\r\n", body)},
      {"identity beside a length",
       save_then_smuggled("Transfer-Encoding: identity\r\n" + length, body)},
      {"length list of one value", save_then_smuggled("Content-Length: 2, 2\r\n", "{}")},
      {"length list of two values", save_then_smuggled("Content-Length: 2, 3\r\n", "{}")},
      {"two equal lengths", save_then_smuggled("Content-Length: 2\r\nContent-Length: 2\r\n", "{}")},
      {"two lengths", save_then_smuggled("Content-Length: 2\r\nContent-Length: 3\r\n", "{}")},
      {"length with a sign", save_then_smuggled("Content-Length: +2\r\n", "{}")},
      {"length in hexadecimal", save_then_smuggled("Content-Length: 0x2\r\n", "{}")},
      {"empty length", save_then_smuggled("Content-Length:\r\n", "{}")},
      {"folded length", save_then_smuggled("Content-Length:\r\n 2\r\n", "{}")},
      {"folded field", save_then_smuggled("X-Note: a\r\n b\r\nContent-Length: 2\r\n", "{}")},
      {"folded with a tab", save_then_smuggled("X-Note: a\r\n\tb\r\nContent-Length: 2\r\n", "{}")},
      {"bare LF", save_then_smuggled("X-Note: a\nContent-Length: 2\r\n", "{}")},
      {"bare CR", save_then_smuggled("X-Note: a\rContent-Length: 2\r\n", "{}")},
      {"NUL in a value",
       save_then_smuggled(std::string("X-Note: a\0b\r\nContent-Length: 2\r\n", 32), "{}")},
      {"NUL in a name",
       save_then_smuggled(std::string("X-No\0te: a\r\nContent-Length: 2\r\n", 31), "{}")},
      {"escape in a value", save_then_smuggled("X-Note: a\x1b[2Jb\r\nContent-Length: 2\r\n", "{}")},
      {"DEL in a value", save_then_smuggled("X-Note: a\x7f\r\nContent-Length: 2\r\n", "{}")},
      {"vertical tab in a length", save_then_smuggled("Content-Length: 2\v\r\n", "{}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row needs a fresh connection, as the server is expected to close the one before.
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send_raw(c.sent));
    HttpReply reply = connection.read_reply();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer(seconds(10)));
  }
  // An account that was never saved loads as "{}", so neither the first save nor the one behind it
  // was stored.
  EXPECT_EQ(server.get("/load/framed").body, "{}");
  EXPECT_EQ(server.get("/load/smuggled").body, "{}");
  // Each was refused as it was read, before any route saw it, and nothing after it was read.
  const std::string out = server.output();
  // One warning per row: reading on into the second save and refusing that as well would raise the
  // count.
  EXPECT_EQ(count_of(out, "WARN Malformed request answered 400 Bad Request: "), std::size(cases))
      << out;
  EXPECT_EQ(count_of(out, "POST /save answered"), 0u) << out;
  // Seven rows send a single Transfer-Encoding field and no length, from "chunked, then identity"
  // to "chunked twice", and the count matches these.
  EXPECT_EQ(count_of(out,
                     "Malformed request answered 400 Bad Request: Transfer-Encoding other "
                     "than chunked"),
            7u)
      << out;
}

TEST(RequestFramingTest, SoundFramingIsAnsweredAndTheConnectionStaysOpen) {
  TestService server;
  ASSERT_TRUE(server.start());
  // The coding is matched without regard to case and with the blanks around it dropped. A tab
  // inside a value is accepted, unlike the control characters of the refused rows.
  const struct {
    const char* label;
    std::string fields;
    std::string body;
  } cases[] = {
      {"Content-Length", "Content-Length: " + std::to_string(k_account.size()) + "\r\n", k_account},
      {"chunked", "Transfer-Encoding: chunked\r\n", chunked(k_account)},
      {"Chunked", "Transfer-Encoding: Chunked\r\n", chunked(k_account)},
      {"chunked among blanks", "Transfer-Encoding: \t chunked \r\n", chunked(k_account)},
      {"a tab in a value",
       "X-Note: a\tb\r\nContent-Length: " + std::to_string(k_account.size()) + "\r\n", k_account},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    HttpConnection connection(server.port());
    ASSERT_TRUE(
        connection.send_raw("POST /save HTTP/1.1\r\nHost: x\r\n" + c.fields + "\r\n" + c.body));
    HttpReply saved = connection.read_reply();
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, "Inserted");
    // The next request on the same connection starts right after the body.
    HttpReply loaded = connection.request("GET", "/load/framed");
    // Had the server misjudged the end of the body, leftover bytes would stand before this GET and
    // spoil its first line.
    EXPECT_EQ(loaded.status, 200);
    EXPECT_NE(loaded.body.find("http://m/q"), std::string::npos) << loaded.body;
  }
}

// A route of the programming interface reads its body whole or refuses it: one beyond its
// limit is answered 413 with a line, never read as the incomplete JSON it was cut to.
TEST(RequestBodyLimitTest, BodyOverAnApiRoutesLimitIsTooLarge) {
  TestService server;
  write_file(server.dir().file("accounts.json"), R"({"alice":{"queries":{}}})");
  ASSERT_TRUE(server.start());
  // The JSON around the x's adds 11 bytes to 10 MiB, which gives 10485771 and is over both limits
  // of the table, 16384 and 65536.
  const std::string ten_megabytes =
      R"({"name":")" + std::string(std::size_t{10} << 20, 'x') + "\"}";
  const struct {
    const char* method;
    const char* target;
    std::size_t limit;
  } cases[] = {
      {"POST", "/api/accounts/alice/searches", 16384},
      {"POST", "/api/accounts/alice/searches/check", 16384},
      {"PUT", "/api/accounts/alice/search-name", 65536},
      {"PUT", "/api/accounts/alice/searches/interval", 65536},
      {"POST", "/api/accounts/alice/undismiss", 65536},
      {"PUT", "/api/accounts/alice/watchlist", 65536},
      {"POST", "/api/accounts/alice/calendar", 65536},
      {"POST", "/api/accounts/alice/rules", 65536},
      {"POST", "/api/accounts/alice/rules/1", 65536},
      {"POST", "/api/accounts/alice/channels", 65536},
      {"POST", "/api/accounts/alice/channels/1", 65536},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    HttpReply reply = http_request(server.port(), c.method, c.target, ten_megabytes);
    EXPECT_EQ(reply.status, 413);
    // The number in the message tells the two limits apart, which the status 413 alone would not.
    EXPECT_EQ(reply.body, "The body is over " + std::to_string(c.limit) + " bytes");
    EXPECT_EQ(reply.header("x-bidwatch-error"), "body_too_large");
  }
  // A body at the limit is the route's to read.
  const std::string at_limit = R"({"name":")" + std::string(65536 - 11, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), 65536u);
  HttpReply read = http_request(server.port(), "POST", "/api/accounts/alice/channels", at_limit);
  EXPECT_EQ(read.status, 400);
  EXPECT_EQ(read.body, "The member `name` is not one of a channel\n");
  // The file gave alice no queries, and none of the requests above may have added one.
  EXPECT_EQ(server.get("/load/alice").body, "{}");
}

}  // namespace
}  // namespace bidwatch::test
