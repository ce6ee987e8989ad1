#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch::test {

// The real binary serving a temporary directory on 127.0.0.1 at a port the system picks.
// The directory holds accounts.json "{}", which the binary's update cycle rewrites as it
// goes; files for `webapp` are written before start().
class RunningServer {
 public:
  RunningServer() { write_file(dir_.file("accounts.json"), "{}"); }

  [[nodiscard]] const TempDir& dir() const { return dir_; }
  // Writes `content` to webapp/<path>, creating the directories on the way.
  void add_file(const std::string& path, const std::string& content);

  // Starts the server with the BIDWATCH_* variables of the test's environment removed,
  // BIDWATCH_PORT=0 and `environment` set, and `descriptor_limit` as its limit of open
  // files; true once it listens, with port() read from its listening line (which log
  // levels `error` and `off` do not print).
  bool start(const std::map<std::string, std::string>& environment = {},
             std::optional<unsigned> descriptor_limit = std::nullopt);

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] Process& process() { return *process_; }

  [[nodiscard]] HttpReply get(const std::string& target) const {
    return http_request(port_, "GET", target);
  }
  [[nodiscard]] HttpReply post(const std::string& target, const std::string& body) const {
    return http_request(port_, "POST", target, body);
  }

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> process_;
};

// The environment that removes every setting variable, so tests do not inherit any.
[[nodiscard]] std::map<std::string, std::string> clean_environment();

}  // namespace bidwatch::test
