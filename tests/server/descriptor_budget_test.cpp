#include "server/descriptor_budget.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/descriptor_limit.hpp"
#include "support/running_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(DescriptorBudgetTest, SharesAddUpToTheLimitAndTheProxyKeepsToItsOwn) {
  struct Case {
    std::uint64_t limit;
    std::size_t max_connections;  // 0: the default
    std::size_t connections;
    std::size_t proxy_fetches;
  };
  const Case cases[] = {
      {64, 0, 16, 1},     {256, 0, 112, 11},         {256, 96, 96, 12},
      {1024, 0, 496, 49}, {1u << 20, 0, 524272, 64},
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
  }
}

TEST(DescriptorBudgetTest, ConnectionsBeyondTheLimitStillLeaveTheProxyOneFetch) {
  DescriptorBudget budget = descriptor_budget(64, 1000, 64, 256);
  EXPECT_EQ(budget.connections, 1000u);
  EXPECT_EQ(budget.proxy_fetches, 1u);
  EXPECT_EQ(budget.cycle, 0u);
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

}  // namespace
}  // namespace bidwatch::test
