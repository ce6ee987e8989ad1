#include "server/running_server.hpp"

#include <filesystem>

namespace bidwatch::test {

std::map<std::string, std::string> clean_environment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"BIDWATCH_ADDRESS", "BIDWATCH_PORT", "BIDWATCH_WORKERS",
                           "BIDWATCH_KEEP_ALIVE", "BIDWATCH_LIMITS_JSON", "BIDWATCH_LOG_LEVEL",
                           "BIDWATCH_MARKET_BASE", "BIDWATCH_CALENDAR_BASE"}) {
    env[name] = "";
  }
  return env;
}

void RunningServer::add_file(const std::string& path, const std::string& content) {
  std::filesystem::path full = std::filesystem::path(dir_.path()) / "webapp" / path;
  std::filesystem::create_directories(full.parent_path());
  write_file(full.string(), content);
}

bool RunningServer::start(std::map<std::string, std::string> environment) {
  port_ = free_port();
  auto env = clean_environment();
  env["BIDWATCH_ADDRESS"] = "127.0.0.1";
  env["BIDWATCH_PORT"] = std::to_string(port_);
  for (auto& [key, value] : environment) env[key] = value;
  process_ = std::make_unique<Process>(BIDWATCH_BINARY, dir_.path(), env);
  // The update cycle's first file write comes at start; the next one only after its
  // pause, so what a test saves stays out of accounts.json while the test runs.
  return process_->wait_for_stdout("Listening on", std::chrono::seconds(10)) &&
         process_->wait_for_stdout(">>> Done.", std::chrono::seconds(10));
}

}  // namespace bidwatch::test
