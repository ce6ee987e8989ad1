/*
 * Tests the HTTP server that plays the marketplace, over raw sockets so that the exact bytes of an
 * answer can be checked. raw_get sends one request through connect_to and reads until the server
 * closes; the tests then look at the status line, headers, body and hit counters. Further tests
 * cover many clients at once, a quick stop while clients are stalled, and a port where nothing
 * listens.
 */
#include "support/fake_market.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

namespace bidwatch::test {
namespace {

using namespace std::chrono_literals;

// Returns a connected loopback socket that the caller must close, or -1 when the connection fails.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole raw answer to one GET, read for at most 5 s.
std::string raw_get(int port, const std::string& target) {
  const int fd = connect_to(port);
  if (fd < 0) return "connect failed";
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    // Waits in steps of 100 ms so that the deadline is checked again even if the server sends
    // nothing.
    if (::poll(&pfd, 1, 100) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // 0 means the server closed the connection, which is what ends the answer here; Content-Length
    // is not read.
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

TEST(FakeMarketTest, ServesExactTargetsAndCountsHits) {
  FakeMarket market;
  market.serve("/a?q=1", FakeResponse::html("<p>hi</p>"));
  const std::string answer = raw_get(market.port(), "/a?q=1");
  // rfind with position 0 can match only at the start, which makes it a prefix test.
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("Content-Length: 9\r\n"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n<p>hi</p>")) << answer;
  EXPECT_EQ(raw_get(market.port(), "/a").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(market.hits("/a?q=1"), 1u);
  // A target answered with 404 is counted too.
  EXPECT_EQ(market.hits("/a"), 1u);
  EXPECT_EQ(market.base(), "http://127.0.0.1:" + std::to_string(market.port()));
}

TEST(FakeMarketTest, HandlersAnswerWhatNoFixedTargetDoes) {
  FakeMarket market;
  market.handle([](const FakeRequest& r) -> std::optional<FakeResponse> {
    if (!r.target.starts_with("/dyn/")) return std::nullopt;
    return FakeResponse::html(r.target.substr(5));
  });
  EXPECT_TRUE(raw_get(market.port(), "/dyn/xyz").ends_with("\r\n\r\nxyz"));
  EXPECT_EQ(raw_get(market.port(), "/other").rfind("HTTP/1.1 404", 0), 0u);
}

TEST(FakeMarketTest, AnswersManyConnectionsAtOnce) {
  FakeMarket market;
  FakeResponse slow = FakeResponse::html("ok");
  slow.delay_before_headers = 300ms;
  market.serve("/slow", slow);
  std::vector<std::thread> clients;
  // Sized before the threads start and not resized after, because each thread writes through a
  // reference to its own element.
  std::vector<std::string> answers(50);
  for (auto& answer : answers) {
    clients.emplace_back([&market, &answer] { answer = raw_get(market.port(), "/slow"); });
  }
  for (auto& c : clients) c.join();
  for (const auto& a : answers) EXPECT_TRUE(a.ends_with("\r\n\r\nok")) << a;
  EXPECT_EQ(market.hits("/slow"), answers.size());
  // The 300 ms delay makes requests overlap. The bound is far below the 50 clients, whose threads
  // need not start at the same instant.
  EXPECT_GT(market.max_concurrent(), 10u);
}

TEST(FakeMarketTest, StopsPromptlyWithStalledAndSilentClients) {
  std::thread client;
  int silent = -1;
  std::string answer;
  const auto start = std::chrono::steady_clock::now();
  {
    FakeMarket market;
    FakeResponse stall = FakeResponse::html(std::string(1000, 'x'));
    stall.stall_in_body = 60s;
    market.serve("/stall", stall);
    // The port is copied, since the market is destroyed while this thread may still be reading.
    client = std::thread([&answer, port = market.port()] { answer = raw_get(port, "/stall"); });
    silent = connect_to(market.port());  // connects and never sends a request
    std::this_thread::sleep_for(300ms);
  }
  // Leaving the block destroyed the market. 3 s leaves room for the 300 ms pause and the stop, but
  // not for the 60 s stall.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  client.join();  // the server closed the stalled connection
  EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
  // The size of the body after the blank line, whose 4 bytes are taken off; less than 1000 shows
  // that the answer was cut short.
  EXPECT_LT(answer.size() - answer.find("\r\n\r\n") - 4, 1000u);
  if (silent >= 0) ::close(silent);
}

TEST(FakeMarketTest, ClosedPortRefusesConnections) {
  const std::string url = closed_port_url("/x");
  const auto colon = url.rfind(':');
  // The last colon stands before the port, and stoi stops at the slash of the path.
  const int port = std::stoi(url.substr(colon + 1));
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_TRUE(url.ends_with("/x"));
}

}  // namespace
}  // namespace bidwatch::test
