#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>

#include "support/http_client.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

const std::string k_account =
    R"({"framed":{"queries":{"http://m/q":{"avg_price":0.0,"auctions":{}}}}})";
// What a request of the cases below would carry in its body if the server read the body as
// a request of its own: a save that would add the account "smuggled".
const std::string k_smuggled = R"({"smuggled":{"queries":{}}})";

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

std::string chunked(const std::string& body) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx", body.size());
  return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

// A save whose header ends in `fields`, followed by a second save that must never be read.
std::string save_then_smuggled(const std::string& fields, const std::string& body) {
  return "POST /save HTTP/1.1\r\nHost: x\r\n" + fields + "\r\n" + body +
         raw_post("/save", k_smuggled);
}

TEST(RequestFramingTest, HeaderThatCannotFrameItsBodyIsRefusedAndTheConnectionCloses) {
  TestService server;
  ASSERT_TRUE(server.start());
  const std::string body = chunked(k_account);
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  struct Case {
    const char* label;
    std::string sent;
  };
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
       save_then_smuggled(std::string("X-Note: a\0b\r\nContent-Length: 2\r\n", 33), "{}")},
      {"NUL in a name",
       save_then_smuggled(std::string("X-No\0te: a\r\nContent-Length: 2\r\n", 31), "{}")},
      {"escape in a value", save_then_smuggled("X-Note: a\x1b[2Jb\r\nContent-Length: 2\r\n", "{}")},
      {"DEL in a value", save_then_smuggled("X-Note: a\x7f\r\nContent-Length: 2\r\n", "{}")},
      {"vertical tab in a length", save_then_smuggled("Content-Length: 2\v\r\n", "{}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send_raw(c.sent));
    HttpReply reply = connection.read_reply();
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.header("connection"), "close");
    EXPECT_TRUE(connection.closed_by_peer(seconds(10)));
  }
  EXPECT_EQ(server.get("/load/framed").body, "{}");
  EXPECT_EQ(server.get("/load/smuggled").body, "{}");
  // Each was refused as it was read, before any route saw it, and nothing after it was read.
  const std::string out = server.output();
  EXPECT_EQ(count_of(out, "WARN Malformed request answered 400 Bad Request: "), std::size(cases))
      << out;
  EXPECT_EQ(count_of(out, "POST /save answered"), 0u) << out;
  EXPECT_EQ(count_of(out,
                     "Malformed request answered 400 Bad Request: Transfer-Encoding other "
                     "than chunked"),
            7u)
      << out;
}

TEST(RequestFramingTest, SoundFramingIsAnsweredAndTheConnectionStaysOpen) {
  TestService server;
  ASSERT_TRUE(server.start());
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
    EXPECT_EQ(loaded.status, 200);
    EXPECT_NE(loaded.body.find("http://m/q"), std::string::npos) << loaded.body;
  }
}

}  // namespace
}  // namespace bidwatch::test
