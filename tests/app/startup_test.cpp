#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "base/unique_fd.hpp"
#include "server/http_server.hpp"
#include "support/captured_output.hpp"
#include "support/test_service.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::TestService;

struct FailedStart {
  const char* label;
  const char* content;  // nullptr: no accounts file at all
  std::string first_line;
};

TEST(StartupTest, UnreadableAccountsFileEndsTheProgram) {
  const std::string auction =
      R"({"price": 1, "desc": "d", "gcal": "g", "thumb": "t", "remaining": 1, "url": "u",)"
      R"( "is_price_final": false})";
  const std::string without_timestamp =
      R"({"a": {"queries": {"q": {"auctions": {"u": )" + auction + "}}}}}";
  const FailedStart cases[] = {
      {"missing file", nullptr,
       "Opening accounts file failed. error 2 (not found): No such file or directory\n"},
      {"empty file", "",
       "Parsing account da'a has failed: EOF while parsing a value at line 1 column 0\n"},
      {"auction without timestamp", without_timestamp.c_str(),
       "Parsing account da'a has failed: missing field `timestamp` at line 1 column "},
  };
  for (const FailedStart& c : cases) {
    TestService service;
    const std::string path = service.dir().file("accounts.json");
    if (c.content != nullptr) {
      test::write_file(path, c.content);
    } else {
      std::filesystem::remove(path);
    }
    EXPECT_FALSE(service.start()) << c.label;
    EXPECT_EQ(service.stop(), 1) << c.label;
    const std::string out = service.output();
    EXPECT_EQ(out.rfind(c.first_line, 0), 0u) << c.label << ": " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << c.label;
    if (c.content == nullptr) {
      EXPECT_FALSE(test::file_exists(path)) << c.label;
    } else {
      EXPECT_EQ(test::read_file(path), c.content) << c.label;
    }
  }
}

TEST(StartupTest, EmptyStoreStartsAndKeepsRunning) {
  TestService service;
  ASSERT_TRUE(service.start()) << service.output();
  EXPECT_TRUE(service.wait_for_output(">>> Running update...\n", 5s)) << service.output();
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(service.running()) << service.output();
  EXPECT_EQ(service.output().find("failed"), std::string::npos) << service.output();
}

// Once it listens the service says which address to open, and warns of what keeps it from
// being of use: the placeholder marketplace, a missing web app.
TEST(StartupTest, SaysWhereToOpenItAndWhatIsMissing) {
  const std::string placeholder_warning =
      "WARN market_base is still the placeholder http://marktplatz.example: set market_base in "
      "bidwatch.toml (or BIDWATCH_MARKET_BASE) to the marketplace's address, or try `make demo`\n";
  struct Case {
    const char* label;
    std::map<std::string, std::string> environment;
    bool with_webapp;
    bool placeholder_warned;
  };
  const Case cases[] = {
      {"defaults", {}, false, true},
      {"a marketplace set", {{"BIDWATCH_MARKET_BASE", "http://market.example"}}, true, false},
      {"log level info", {{"BIDWATCH_LOG_LEVEL", "info"}}, true, true},
  };
  for (const Case& c : cases) {
    TestService service;
    if (c.with_webapp) service.add_file("index.html", "<html></html>");
    ASSERT_TRUE(service.start(c.environment)) << c.label << ": " << service.output();
    ASSERT_EQ(service.stop(), 0) << c.label;
    const std::string out = service.output();
    const std::string port = std::to_string(service.port());
    // The update cycle's lines may come between the two: it starts before the server.
    const std::size_t listening = out.find("INFO Listening on http://127.0.0.1:" + port + "\n");
    const std::size_t open = out.find("INFO Open http://127.0.0.1:" + port + "/ in a browser\n");
    EXPECT_NE(listening, std::string::npos) << c.label << ": " << out;
    EXPECT_NE(open, std::string::npos) << c.label << ": " << out;
    EXPECT_LT(listening, open) << c.label << ": " << out;
    EXPECT_EQ(out.find(placeholder_warning) != std::string::npos, c.placeholder_warned)
        << c.label << ": " << out;
    const std::string missing =
        "WARN The web app's files are missing: " + service.dir().file("webapp") +
        " is no folder, so its pages answer 404";
    EXPECT_EQ(out.find(missing) != std::string::npos, !c.with_webapp) << c.label << ": " << out;
    EXPECT_EQ(out.find("INFO Open"), out.rfind("INFO Open")) << c.label << ": " << out;
  }
}

TEST(StartupTest, AddressToOpenIsLocalhostForEveryAddress) {
  struct Case {
    const char* address;
    std::uint16_t port;
    const char* opened;
  };
  const Case cases[] = {
      {"0.0.0.0", 8000, "localhost:8000"},   {"::", 8080, "localhost:8080"},
      {"127.0.0.1", 8000, "127.0.0.1:8000"}, {"192.0.2.7", 80, "192.0.2.7:80"},
      {"::1", 8000, "[::1]:8000"},
  };
  for (const Case& c : cases) EXPECT_EQ(address_to_open(c.address, c.port), c.opened) << c.address;
}

// A listening socket on 127.0.0.1 at a port the system picks.
struct TakenPort {
  UniqueFd socket{::socket(AF_INET, SOCK_STREAM, 0)};
  int port = 0;

  TakenPort() {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    auto* generic = reinterpret_cast<sockaddr*>(&addr);
    if (::bind(socket.get(), generic, size) != 0 || ::listen(socket.get(), 1) != 0 ||
        ::getsockname(socket.get(), generic, &size) != 0) {
      return;
    }
    port = ntohs(addr.sin_port);
  }
};

TEST(StartupTest, PortInUseNamesTheSettingsThatChooseAnother) {
  TakenPort taken;
  ASSERT_NE(taken.port, 0);
  const std::string port = std::to_string(taken.port);
  TestService service;
  bool started = true;
  int status = 0;
  const test::CapturedOutput log = test::capture_output([&] {
    started = service.start({{"BIDWATCH_PORT", port}});
    status = service.stop();
  });
  EXPECT_FALSE(started);
  EXPECT_EQ(status, 1);
  const std::string out = service.output();
  // The log keeps its one line; the hint goes to the terminal.
  EXPECT_NE(out.find("Couldn't listen on 127.0.0.1:" + port + ": Address already in use\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Another program"), std::string::npos) << out;
  EXPECT_EQ(log.err,
            "Another program listens on port " + port +
                ": choose another with BIDWATCH_PORT (BIDWATCH_PORT=8080, say) or `port` in "
                "bidwatch.toml\n");
}

// The trace of each save on standard error is on unless save_trace is false; its text is
// the accounts' dump after the place in the source.
TEST(StartupTest, SaveTraceSettingChoosesWhetherSavesAreTraced) {
  struct Case {
    const char* label;
    std::map<std::string, std::string> environment;
    bool traced;
  };
  const Case cases[] = {
      {"default", {}, true},
      {"on", {{"BIDWATCH_SAVE_TRACE", "true"}}, true},
      {"off", {{"BIDWATCH_SAVE_TRACE", "false"}}, false},
  };
  for (const Case& c : cases) {
    TestService service;
    bool started = false;
    int status = 0;
    const test::CapturedOutput log = test::capture_output([&] {
      started = service.start(c.environment);
      if (started)
        status = service.post("/save", R"({"bob": {"queries": {}, "timestamp": 7}})").status;
      static_cast<void>(service.stop());
    });
    ASSERT_TRUE(started) << c.label << ": " << service.output();
    EXPECT_EQ(status, 200) << c.label;
    if (c.traced) {
      EXPECT_NE(
          log.err.find("[src/server/save_route.cpp:47] accounts = {\n    \"bob\": Account {\n"),
          std::string::npos)
          << c.label << ": " << log.err;
    } else {
      EXPECT_EQ(log.err, "") << c.label;
    }
  }
}

}  // namespace
}  // namespace bidwatch
