#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/settings.hpp"
#include "history/side_store.hpp"
#include "server/access_control.hpp"
#include "support/in_process_routes.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch::test {

// The server's routes on a history of their own: a SideStore on bidwatch.db in a temporary
// directory, its clock standing at `now`, and InProcessRoutes on it. Opened again, the same
// file is read as a new start of the service would read it.
class HistoryRoutesFixture : public testing::Test {
 protected:
  explicit HistoryRoutesFixture(std::int64_t now) : now_(now) {}

  // Opens the history (closing what is open first) and routes on it, with `settings` and
  // the access options `access`. A fatal failure when the file cannot be opened: call it
  // under ASSERT_NO_FATAL_FAILURE.
  void open_routes(const Settings& settings = {}, const AccessOptions& access = {});

  [[nodiscard]] std::string db_path() const { return dir_.file("bidwatch.db"); }

  TempDir dir_;
  // How long the routes wait for the history's commit of a change, from the next open_routes.
  std::chrono::milliseconds commit_wait_ = k_history_commit_wait;
  std::unique_ptr<SideStore> history_;
  std::unique_ptr<InProcessRoutes> routes_;

 private:
  std::int64_t now_;
};

}  // namespace bidwatch::test
