/*
 * Launches the program under test as a child process and finds out which port it got. start() lays
 * the caller's variables over a fixed base environment, creates the Process and then polls the
 * child's standard output until listening_port() finds a finished listening line. The port read
 * there is stored in port_, which get() and post() send their requests to, so they need a start()
 * that returned true.
 */
#include "support/running_server.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>

namespace bidwatch::test {
namespace {

constexpr std::string_view k_listening = "Listening on http://";

// The port of the first whole listening line in `log`; no value before it is written.
std::optional<int> listening_port(const std::string& log) {
  std::size_t start = log.find(k_listening);
  if (start == std::string::npos) return std::nullopt;
  // The output is read while the child still writes it; without the line feed the port may be cut
  // short, such as 80 of 8080.
  std::size_t end = log.find('\n', start);
  if (end == std::string::npos) return std::nullopt;
  std::size_t colon = log.rfind(':', end);
  // A colon before the end of the prefix is the one of "http:" or belongs to an earlier line, so
  // the address has no port.
  if (colon == std::string::npos || colon < start + k_listening.size()) return std::nullopt;
  int port = std::atoi(log.substr(colon + 1, end - colon - 1).c_str());
  if (port <= 0) return std::nullopt;
  return port;
}

}  // namespace

// Only the names listed here are covered, so a new setting variable has to be added to one of the
// two lists.
std::map<std::string, std::string> clean_environment() {
  std::map<std::string, std::string> env;
  for (const char* name : {"BIDWATCH_ADDRESS",
                           "BIDWATCH_PORT",
                           "BIDWATCH_WORKERS",
                           "BIDWATCH_KEEP_ALIVE",
                           "BIDWATCH_LIMITS_JSON",
                           "BIDWATCH_LOG_LEVEL",
                           "BIDWATCH_MAX_CONNECTIONS",
                           "BIDWATCH_MARKET_BASE",
                           "BIDWATCH_CALENDAR_BASE",
                           "BIDWATCH_ALLOW_PRIVATE_ADDRESSES",
                           "BIDWATCH_CONFIG",
                           "BIDWATCH_METRICS",
                           "BIDWATCH_PACING_MAX_IN_FLIGHT",
                           "BIDWATCH_PACING_ENDED",
                           "BIDWATCH_PACING_SCHEDULE",
                           "BIDWATCH_PACING_REUSE_CONNECTIONS",
                           "BIDWATCH_RETENTION_ENDED_AFTER_DAYS",
                           "BIDWATCH_HISTORY",
                           "BIDWATCH_ALERTS",
                           "BIDWATCH_ADMIN_PASSWORD_HASH"}) {
    env[name] = "";
  }
  for (const char* name : {"BIDWATCH_SMTP_URL", "BIDWATCH_SMTP_USER", "BIDWATCH_SMTP_PASSWORD",
                           "BIDWATCH_SMTP_FROM", "BIDWATCH_SMTP_SECURITY"}) {
    env[name] = "";
  }
  return env;
}

void RunningServer::add_file(const std::string& path, const std::string& content) {
  write_webapp_file(dir_, path, content);
}

bool RunningServer::start(const std::map<std::string, std::string>& environment,
                          std::optional<unsigned> descriptor_limit) {
  auto env = clean_environment();
  env["BIDWATCH_ADDRESS"] = "127.0.0.1";
  env["BIDWATCH_PORT"] = "0";
  // The caller's entries come last and therefore win, even over the address and port set above.
  for (const auto& [key, value] : environment) env[key] = value;
  process_ = std::make_unique<Process>(BIDWATCH_BINARY, dir_.path(), env,
                                       std::vector<std::string>{}, descriptor_limit);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    if (auto port = listening_port(process_->stdout_text())) {
      port_ = *port;
      return true;
    }
    // The output is looked at before this check, so a line that is already there counts even at
    // the deadline. On failure process_ stays set, and a test can still read what the child
    // printed.
    if (!process_->running() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace bidwatch::test
