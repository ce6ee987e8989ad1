#include "server/descriptor_budget.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/descriptor_limit.hpp"
#include "support/fake_market.hpp"
#include "support/running_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

TEST(DescriptorBudgetTest, SharesAddUpToTheLimitAndTheProxyKeepsToItsOwn) {
  struct Case {
    std::uint64_t limit;
    std::size_t max_connections;  // 0: the default
    std::size_t connections;
    std::size_t proxy_fetches;
    std::size_t cycle_requests;
  };
  const Case cases[] = {
      {64, 0, 16, 1, 2},
      {256, 0, 112, 11, 11},
      {256, 96, 96, 12, 13},
      {1024, 0, 496, 49, 50},
      {1u << 20, 0, 524272, 64, 104790},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    DescriptorBudget budget = descriptor_budget(c.limit, c.max_connections, 64, 256);
    EXPECT_EQ(budget.connections, c.connections);
    EXPECT_EQ(budget.proxy_fetches, c.proxy_fetches);
    EXPECT_EQ(budget.proxy, budget.proxy_fetches * k_descriptors_per_fetch);
    EXPECT_LE(budget.proxy_waiting, budget.proxy_fetches * 4);
    EXPECT_EQ(budget.files, k_own_descriptors);
    EXPECT_EQ(budget.files + budget.connections + budget.proxy + budget.cycle, c.limit);
    EXPECT_EQ(cycle_requests_at_once(budget), c.cycle_requests);
  }
}

TEST(DescriptorBudgetTest, ConnectionsBeyondTheLimitStillLeaveTheProxyOneFetch) {
  DescriptorBudget budget = descriptor_budget(64, 1000, 64, 256);
  EXPECT_EQ(budget.connections, 1000u);
  EXPECT_EQ(budget.proxy_fetches, 1u);
  EXPECT_EQ(budget.cycle, 0u);
  EXPECT_EQ(cycle_requests_at_once(budget), 1u) << "the cycle still makes its requests";
}

// At the connection limit a newcomer takes the place of the oldest idle connection; an
// older one in the middle of a request (its header read, its body not yet sent) keeps its
// place and finishes.
TEST(IdleConnectionsTest, OldestIdleGivesWayAndARequestInProgressKeepsItsPlace) {
  TestService server;
  ASSERT_TRUE(server.start({{"BIDWATCH_MAX_CONNECTIONS", "2"}, {"BIDWATCH_KEEP_ALIVE", "120"}}));
  const std::string account = R"({"busy":{"queries":{}}})";
  HttpConnection busy(server.port());
  ASSERT_TRUE(
      busy.send_raw("POST /save HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                    "Content-Length: " +
                    std::to_string(account.size()) + "\r\n\r\n"));
  ASSERT_EQ(busy.read_reply().status, 100);  // its header is read: a request in progress
  HttpConnection idle(server.port());
  ASSERT_TRUE(idle.connected());
  HttpConnection newcomer(server.port(), seconds(30));
  EXPECT_EQ(newcomer.request("GET", "/healthz").status, 200);
  EXPECT_TRUE(idle.closed_by_peer(seconds(10)));
  ASSERT_TRUE(busy.send_raw(account));
  EXPECT_EQ(busy.read_reply().body, "Inserted");
}

// A remote on 127.0.0.1 that takes connections (the system completes them in the backlog)
// and never answers.
class HangingRemote {
 public:
  HangingRemote() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (fd_ < 0 || ::bind(fd_, any, size) != 0 || ::listen(fd_, 1024) != 0 ||
        ::getsockname(fd_, any, &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
  }
  ~HangingRemote() {
    if (fd_ >= 0) ::close(fd_);
  }
  HangingRemote(const HangingRemote&) = delete;
  HangingRemote& operator=(const HangingRemote&) = delete;

  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The test's own connections need far more descriptors than the child gets.
void raise_own_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  static_cast<void>(::setrlimit(RLIMIT_NOFILE, &limit));
}

// The binary under a small descriptor limit, with picture requests hanging on a remote that
// never answers and many connections that never send a request: health checks, loads and
// saves still get in (the idle connections giving way to them, the proxy keeping to its
// share), and the accounts file is still written.
TEST(DescriptorBudgetTest, HangingProxyAndIdleFloodLeaveRoomForRequestsAndTheFile) {
  struct Case {
    unsigned descriptors;
    const char* max_connections;  // empty: the default
    int proxied;
    int idle;
  };
  const Case cases[] = {{64, "", 70, 400}, {256, "96", 70, 400}};
  raise_own_limit();
  // Generous, for the sanitizers: a few hundred connections go through the backlog first.
  // Well below keep_alive, so that only idle connections giving way let a request in.
  const auto limit = seconds(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptors);
    std::optional<HangingRemote> remote(std::in_place);
    ASSERT_NE(remote->port(), 0);
    const std::string target =
        "/proxy/" + percent_encode("http://127.0.0.1:" + std::to_string(remote->port()) + "/p.jpg");
    RunningServer server;
    ASSERT_TRUE(server.start({{"BIDWATCH_WORKERS", "2"},
                              {"BIDWATCH_KEEP_ALIVE", "120"},
                              {"BIDWATCH_MAX_CONNECTIONS", c.max_connections},
                              {"BIDWATCH_ALLOW_PRIVATE_ADDRESSES", "true"}},
                             c.descriptors))
        << server.process().stdout_text();
    std::vector<std::unique_ptr<HttpConnection>> held;
    for (int i = 0; i < c.proxied; ++i) {
      held.push_back(std::make_unique<HttpConnection>(server.port()));
      ASSERT_TRUE(held.back()->send_raw("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n")) << i;
    }
    for (int i = 0; i < c.idle; ++i) {
      held.push_back(std::make_unique<HttpConnection>(server.port()));
      ASSERT_TRUE(held.back()->connected()) << i;
    }
    HttpConnection client(server.port(), limit);
    EXPECT_EQ(client.request("GET", "/healthz").status, 200);
    HttpConnection loader(server.port(), limit);
    EXPECT_EQ(loader.request("GET", "/load/x").body, "{}");
    HttpConnection saver(server.port(), limit);
    const std::string account = R"({"full":{"queries":{}}})";
    EXPECT_EQ(saver.request("POST", "/save", account).body, "Inserted");
    // The final write at a stop (the cycle's own comes every half minute), once the remote
    // has gone and with it the fetches that hang.
    remote.reset();
    server.process().send_signal(SIGTERM);
    EXPECT_EQ(server.process().wait_for_exit(limit), 0);
    EXPECT_NE(read_file(server.dir().file("accounts.json")).find("\"full\""), std::string::npos);
    std::string out = server.process().stdout_text();
    EXPECT_EQ(out.find("Too many open files"), std::string::npos) << out;
  }
}

// The listing pages asked of the fake marketplace, each hanging a while before its answer.
// Counted while they hang, before the answer goes: a request the service still waits on is
// never counted as over, so the most at once is never more than were in flight.
class ListingsAsked {
 public:
  void hang_a_while() {
    {
      std::lock_guard lock(mutex_);
      ++asked_;
      most_ = std::max(most_, ++hanging_);
    }
    std::this_thread::sleep_for(milliseconds(200));
    std::lock_guard lock(mutex_);
    --hanging_;
  }
  [[nodiscard]] int count() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  [[nodiscard]] std::size_t most_at_once() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  mutable std::mutex mutex_;
  int asked_ = 0;
  std::size_t hanging_ = 0;
  std::size_t most_ = 0;
};

// The binary under a small descriptor limit with many accounts whose searches hang a while
// on the marketplace: the cycle's requests wait their turn within its share (at most 2
// under 64 descriptors, 11 under 256), while health checks and saves answer and the file is
// written.
TEST(DescriptorBudgetTest, UpdateCycleKeepsItsRequestsToItsShare) {
  struct Case {
    unsigned descriptors;
    std::size_t at_once;
  };
  const Case cases[] = {{64, 2}, {256, 11}};
  constexpr int k_accounts = 30;
  raise_own_limit();
  const auto limit = seconds(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.descriptors);
    FakeMarket market;
    auto asked = std::make_shared<ListingsAsked>();
    const std::string listing =
        read_file(std::string(BIDWATCH_FIXTURES) + "/listing/no_picture.html");
    market.handle([asked, listing](const FakeRequest& request) -> std::optional<FakeResponse> {
      if (!request.target.starts_with("/list")) return std::nullopt;
      asked->hang_a_while();
      return FakeResponse::html(listing);
    });
    RunningServer server;
    std::string accounts = "{";
    for (int i = 0; i < k_accounts; ++i) {
      accounts += (i == 0 ? "\"a" : ",\"a") + std::to_string(i) + R"(":{"queries":{")" +
                  market.url("/list?q=" + std::to_string(i)) +
                  R"(":{"avg_price":0.0,"auctions":{}}}})";
    }
    write_file(server.dir().file("accounts.json"), accounts + "}");
    ASSERT_TRUE(server.start({{"BIDWATCH_WORKERS", "2"}, {"BIDWATCH_MARKET_BASE", market.base()}},
                             c.descriptors))
        << server.process().stdout_text();
    HttpConnection client(server.port(), limit);
    EXPECT_EQ(client.request("GET", "/healthz").status, 200);
    HttpConnection saver(server.port(), limit);
    EXPECT_EQ(saver.request("POST", "/save", R"({"saved":{"queries":{}}})").body, "Inserted");
    const auto deadline = Clock::now() + limit;
    while (asked->count() < k_accounts && Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_GE(asked->count(), k_accounts);
    EXPECT_LE(asked->most_at_once(), c.at_once);
    EXPECT_GE(asked->most_at_once(), 1u);
    server.process().send_signal(SIGTERM);
    EXPECT_EQ(server.process().wait_for_exit(limit), 0);
    EXPECT_NE(read_file(server.dir().file("accounts.json")).find("\"saved\""), std::string::npos);
    const std::string out = server.process().stdout_text();
    EXPECT_NE(out.find("Update cycle: at most " + std::to_string(c.at_once) +
                       " marketplace requests at once, its share of the descriptors\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Too many open files"), std::string::npos) << out;
  }
}

// A connection that asks for `target` and reads no more than the status line, with a small
// receive buffer so that the answer's body stays on the server's side.
class SlowReader {
 public:
  SlowReader(int port, const std::string& target) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) return;
    int buffer = 4096;
    static_cast<void>(::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    sent_ = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size());
  }
  ~SlowReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  SlowReader(const SlowReader&) = delete;
  SlowReader& operator=(const SlowReader&) = delete;

  [[nodiscard]] bool sent() const { return sent_; }

  // The status of the answer: 0 when its status line did not come within `limit`.
  int status(milliseconds limit) {
    std::string head;
    const auto deadline = Clock::now() + limit;
    while (head.size() < 12 && Clock::now() < deadline) {
      pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      char bytes[12];
      const ssize_t n = ::recv(fd_, bytes, sizeof bytes - head.size(), 0);
      if (n <= 0) return 0;
      head.append(bytes, static_cast<std::size_t>(n));
    }
    if (head.size() < 12 || !head.starts_with("HTTP/1.1 ")) return 0;
    return std::stoi(head.substr(9, 3));
  }

 private:
  int fd_;
  bool sent_ = false;
};

// Many downloads of a large static file that are read slowly at once: no more than half of
// the files' share is sent from descriptors (the rest are asked to come back), and a save
// still answers and the file is written.
TEST(DescriptorBudgetTest, SlowStaticDownloadsLeaveTheFilesTheirDescriptors) {
  constexpr int k_downloads = 40;
  constexpr int k_most_sent = 16;  // half of the files' 32
  raise_own_limit();
  const auto limit = seconds(30);
  RunningServer server;
  server.add_file("big.bin", "x");
  // Sparse: the answer is far more than the sockets' buffers take.
  ASSERT_EQ(::truncate(server.dir().file("webapp/big.bin").c_str(), 64 << 20), 0);
  server.add_file("small.js", "let small = 1;");
  ASSERT_TRUE(server.start({{"BIDWATCH_WORKERS", "2"}, {"BIDWATCH_KEEP_ALIVE", "120"}}, 256))
      << server.process().stdout_text();
  std::vector<std::unique_ptr<SlowReader>> readers;
  for (int i = 0; i < k_downloads; ++i) {
    readers.push_back(std::make_unique<SlowReader>(server.port(), "/big.bin"));
    ASSERT_TRUE(readers.back()->sent()) << i;
  }
  std::map<int, int> statuses;
  for (auto& reader : readers) ++statuses[reader->status(limit)];
  EXPECT_EQ(statuses[200], k_most_sent);
  EXPECT_EQ(statuses[503], k_downloads - k_most_sent);
  HttpConnection client(server.port(), limit);
  EXPECT_EQ(client.request("GET", "/small.js").body, "let small = 1;");
  EXPECT_EQ(client.request("POST", "/save", R"({"saved":{"queries":{}}})").body, "Inserted");
  readers.clear();  // the sends end, their places free again
  server.process().send_signal(SIGTERM);
  EXPECT_EQ(server.process().wait_for_exit(limit), 0);
  EXPECT_NE(read_file(server.dir().file("accounts.json")).find("\"saved\""), std::string::npos);
  const std::string out = server.process().stdout_text();
  EXPECT_EQ(out.find("Too many open files"), std::string::npos) << out;
}

}  // namespace
}  // namespace bidwatch::test
