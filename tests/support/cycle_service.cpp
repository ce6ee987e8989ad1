/*
 * Builds the settings and file paths of a service for tests, and polls its store every 10 ms until
 * no refresh runs any more.
 */
#include "support/cycle_service.hpp"

#include <thread>

namespace bidwatch::test {

Settings settings_on(const std::string& market_base) {
  Settings settings;
  settings.address = "127.0.0.1";
  settings.port = 0;
  settings.market.market_base = market_base;
  settings.market.calendar_base = "http://calendar.example";
  return settings;
}

ServiceSeams seams_in(const TempDir& dir) {
  ServiceSeams seams;
  seams.paths = {.accounts_file = dir.file("accounts.json"),
                 .history_file = dir.file("bidwatch.db"),
                 .static_root = dir.file("webapp")};
  return seams;
}

bool wait_for_refreshes(Service& service, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (service.store().refreshes_running() > 0) {
    // The count is looked at before the clock, so a limit of zero still gives true when nothing is
    // running.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace bidwatch::test
