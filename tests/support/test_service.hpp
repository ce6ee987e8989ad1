#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/service.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch::test {

// The real Service in this process, on 127.0.0.1 at a port the system picks, its files in a
// temporary folder (accounts.json "{}" until a test writes another, the web app's files in
// webapp/, bidwatch.db). The lines it prints are kept for the test instead of going to
// standard output; one TestService at a time in a process. The console log's level and
// listening mark are process-wide: each start and the end put them back as a process starts.
class TestService {
 public:
  TestService();
  ~TestService();  // stops the service when it still runs
  TestService(const TestService&) = delete;
  TestService& operator=(const TestService&) = delete;

  [[nodiscard]] const TempDir& dir() const { return dir_; }
  // Writes `content` to webapp/<path>, creating the folders on the way.
  void add_file(const std::string& path, const std::string& content);

  // Reads the accounts file and the settings as the program does (bidwatch.toml from the
  // folder or its parents, then `environment` as the only BIDWATCH_* variables, over
  // BIDWATCH_ADDRESS 127.0.0.1 and BIDWATCH_PORT 0), opens the service with `seams` (its
  // paths are the folder's; a reload reads the same folder and variables unless the seams
  // say otherwise) and runs it on a thread of its own. True once it listens; false when it
  // ended before, its exit status then in stop(). Called again, it stops the service that
  // runs and starts a new one on the same folder, as a restart of the program would.
  bool start(const std::map<std::string, std::string>& environment = {}, ServiceSeams seams = {});

  // Stops the service and gives its exit status (that of run(), or 1 when it never opened).
  int stop();
  // Whether run() is still running: started and not ended.
  [[nodiscard]] bool running() const { return runner_.joinable() && status_ == k_running; }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] Service& service() { return *service_; }

  // The lines printed since start(), each with its line feed.
  [[nodiscard]] std::string output() const;
  // Waits, at most `limit`, until the lines printed hold `text`.
  bool wait_for_output(std::string_view text,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  HttpReply get(const std::string& target) const { return http_request(port_, "GET", target); }
  HttpReply post(const std::string& target, const std::string& body) const {
    return http_request(port_, "POST", target, body);
  }

 private:
  TempDir dir_;
  mutable std::mutex output_mutex_;
  std::string output_;  // guarded by output_mutex_
  std::unique_ptr<Service> service_;
  std::thread runner_;
  std::atomic<int> status_{k_running};  // the runner's, once it ends
  static constexpr int k_running = -1;
  int port_ = 0;
};

}  // namespace bidwatch::test
