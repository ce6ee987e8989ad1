#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "store/accounts_file.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/running_server.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch::test {
namespace {

using std::chrono::seconds;

const std::string k_dropped_line = " lines were dropped: standard output did not keep up\n";

// The binary with standard output a pipe of one page, which the test reads until the
// service listens and then leaves alone.
class StalledService {
 public:
  StalledService() { write_file(dir_.file("accounts.json"), "{}"); }

  bool start() {
    auto env = clean_environment();
    env["BIDWATCH_ADDRESS"] = "127.0.0.1";
    env["BIDWATCH_PORT"] = "0";
    process_ = std::make_unique<Process>(BIDWATCH_BINARY, dir_.path(), env,
                                         std::vector<std::string>{}, std::nullopt, std::nullopt,
                                         /*stdout_pipe=*/true);
    // The first cycle and the listening line come in either order; the line to open the
    // address follows the listening one.
    if (!process_->wait_for_stdout(">>> Done.\n", seconds(30)) ||
        !process_->wait_for_stdout(" in a browser\n", seconds(30))) {
      return false;
    }
    const std::string out = process_->stdout_text();
    const std::string listening = "Listening on http://127.0.0.1:";
    const std::size_t at = out.find(listening);
    if (at == std::string::npos) return false;
    port_ = std::atoi(out.c_str() + at + listening.size());
    return port_ > 0;
  }

  // Requests whose log lines (a warning each, of some 3 kB) are far more than the pipe and
  // the queue before it hold; every one must be answered all the same.
  bool flood_the_log() {
    const std::string target = "/nothing/" + std::string(3000, 'a');
    for (int i = 0; i < 300; ++i) {
      if (http_request(port_, "GET", target).status != 404) return false;
    }
    return true;
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] const TempDir& dir() const { return dir_; }
  [[nodiscard]] Process& process() { return *process_; }

 private:
  TempDir dir_;
  std::unique_ptr<Process> process_;
  int port_ = 0;
};

bool file_holds_alice(const TempDir& dir) {
  auto accounts = read_accounts_file(dir.file("accounts.json"));
  return accounts && accounts->contains("alice");
}

TEST(StalledOutputTest, ServiceGoesOnAndStopsWhileNobodyReadsItsOutput) {
  StalledService service;
  ASSERT_TRUE(service.start()) << service.process().stdout_text();
  ASSERT_TRUE(service.flood_the_log());
  EXPECT_EQ(http_request(service.port(), "GET", "/healthz").status, 200);
  EXPECT_EQ(http_request(service.port(), "POST", "/save", R"({"alice":{"queries":{}}})").body,
            "Inserted");
  service.process().send_signal(SIGTERM);
  EXPECT_EQ(service.process().wait_for_exit(seconds(30)), 0);
  EXPECT_TRUE(file_holds_alice(service.dir()));
}

TEST(StalledOutputTest, OneLineCountsTheDroppedLinesOnceTheReaderTakesAgain) {
  StalledService service;
  ASSERT_TRUE(service.start()) << service.process().stdout_text();
  ASSERT_TRUE(service.flood_the_log());
  EXPECT_TRUE(service.process().wait_for_stdout(k_dropped_line, seconds(30)));
  // Lines after the count come whole again.
  EXPECT_EQ(http_request(service.port(), "GET", "/nothing/after").status, 404);
  EXPECT_TRUE(service.process().wait_for_stdout("GET /nothing/after answered 404", seconds(30)));
  service.process().send_signal(SIGTERM);
  EXPECT_EQ(service.process().wait_for_exit(seconds(30)), 0);
  const std::string out = service.process().read_stdout();
  const std::size_t count = out.find(k_dropped_line);
  ASSERT_NE(count, std::string::npos);
  const std::size_t line_start = out.rfind('\n', count) + 1;
  EXPECT_GT(std::atoi(out.c_str() + line_start), 0) << out.substr(line_start, 80);
  EXPECT_EQ(out.find(k_dropped_line, count + 1), std::string::npos);
}

}  // namespace
}  // namespace bidwatch::test
