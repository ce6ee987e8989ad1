#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/running_server.hpp"
#include "support/fake_market.hpp"

namespace bidwatch::test {
namespace {

// A PNG signature and bytes that no text decoding would leave alone.
const std::string k_png = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe\x80", 20) + "tail";

FakeResponse picture(std::string type, std::string body) {
  FakeResponse response;
  response.content_type = std::move(type);
  response.body = std::move(body);
  return response;
}

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    market_.serve("/img.png", picture("image/png", k_png));
    market_.serve("/gone", FakeResponse::html("<p>gone</p>", 404));
    market_.serve("/dir/name", picture("image/gif", "slash inside"));
    market_.serve("/huge.jpg", picture("image/jpeg", std::string(16 * 1024 * 1024 + 1, 'x')));
    ASSERT_TRUE(server_.start());
  }

  HttpReply proxy(const std::string& encoded) { return server_.get("/proxy/" + encoded); }

  FakeMarket market_;
  RunningServer server_;
};

TEST_F(ProxyTest, PassesRemoteBytesOnAsJpeg) {
  const std::string once = percent_encode(market_.url("/img.png"));
  struct Case {
    std::string label;
    std::string piece;
    std::string body;
  };
  const Case cases[] = {
      {"once encoded", once, k_png},
      {"twice encoded", percent_encode(once), k_png},
      {"query after the piece", once + "?size=big", k_png},
      {"remote 404 page", percent_encode(market_.url("/gone")), "<p>gone</p>"},
      {"own escape inside", percent_encode(market_.url("/dir%2Fname")), "slash inside"},
      {"larger than 16 MiB", percent_encode(market_.url("/huge.jpg")), ""},
      {"closed port", percent_encode(closed_port_url("/x.png")), ""},
      {"unresolvable host", percent_encode("http://no-such-host.invalid/x.png"), ""},
      {"file scheme", percent_encode("file:///etc/hostname"), ""},
      {"no scheme", percent_encode("just text"), ""},
      {"stray percent", percent_encode(market_.url("/img.png")) + "%", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HttpReply reply = proxy(c.piece);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.header("content-type"), "image/jpeg");
    EXPECT_EQ(reply.header("content-length"), std::to_string(c.body.size()));
    EXPECT_EQ(reply.body, c.body);
  }
  EXPECT_EQ(market_.hits("/img.png"), 3u);
  EXPECT_EQ(market_.hits("/dir/name"), 1u);
  std::string out = server_.process().stdout_text();
  EXPECT_EQ(out.find("WARN", out.find("Listening on")), std::string::npos) << out;
}

TEST_F(ProxyTest, InvalidUtf8PieceIsNotFoundWithWarning) {
  HttpReply reply = proxy("%FF");
  EXPECT_EQ(reply.status, 404);
  std::string out = server_.process().stdout_text();
  EXPECT_NE(out.find("Path parameter `url` is not valid UTF-8 once decoded: %FF"),
            std::string::npos)
      << out;
}

TEST_F(ProxyTest, HeadGetsTheLengthWithoutTheBody) {
  HttpConnection connection(server_.port());
  HttpReply head = connection.request("HEAD", "/proxy/" + percent_encode(market_.url("/img.png")));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(k_png.size()));
  EXPECT_EQ(connection.request("GET", "/load/x").body, "{}");
}

TEST(ProxyResponsivenessTest, LoadIsAnsweredWhileFetchesHang) {
  constexpr int k_hanging = 40;
  FakeMarket market;
  FakeResponse slow = picture("image/png", "late");
  slow.delay_before_headers = std::chrono::seconds(3);
  market.serve("/slow.png", slow);
  RunningServer server;
  ASSERT_TRUE(server.start({{"BIDWATCH_WORKERS", "2"}}));

  std::atomic<int> completed{0};
  std::atomic<int> right{0};
  std::vector<std::thread> clients;
  const std::string target = "/proxy/" + percent_encode(market.url("/slow.png"));
  for (int i = 0; i < k_hanging; ++i) {
    clients.emplace_back([&] {
      HttpReply reply = http_request(server.port(), "GET", target);
      ++completed;
      if (reply.status == 200 && reply.body == "late") ++right;
    });
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (market.hits("/slow.png") < k_hanging && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(market.hits("/slow.png"), static_cast<std::size_t>(k_hanging));
  HttpReply load = server.get("/load/x");
  int completed_at_load = completed;
  for (std::thread& t : clients) t.join();
  EXPECT_EQ(load.body, "{}");
  EXPECT_EQ(completed_at_load, 0);
  EXPECT_EQ(right, k_hanging);
}

}  // namespace
}  // namespace bidwatch::test
