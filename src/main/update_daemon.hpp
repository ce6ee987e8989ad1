#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "main/file_system.hpp"
#include "main/store.hpp"
#include "query/records/records.hpp"
#include "query/scrape/market_settings.hpp"

namespace bidwatch {

// The background loop that keeps the store fresh and the accounts file current: each cycle
// starts one refresh thread per account, writes the file without waiting for them, and
// pauses. A refresh puts its result back only if the account was not saved meanwhile, and
// an account whose previous refresh still runs is left to it.
class UpdateDaemon {
 public:
  using Refresh = std::function<Account(const Account&)>;

  // `store` must outlive every refresh thread the daemon starts, `files` the daemon.
  UpdateDaemon(AccountStore& store, std::string file_path, std::chrono::milliseconds pause,
               Refresh refresh, FileSystem& files = posix_file_system());

  // One cycle: ">>> Running update...", the refresh threads, the file, ">>> Done.".
  void run_cycle();

  // Cycles separated by the pause, the first at once. Never returns.
  [[noreturn]] void run_forever();

 private:
  void start_refresh(const std::string& name, const StoredAccount& stored);

  AccountStore& store_;
  std::string file_path_;
  std::chrono::milliseconds pause_;
  Refresh refresh_;
  FileSystem& files_;
};

// The refresh of the real marketplace at `settings`: Account::updated. It keeps its own
// copy of `settings`.
[[nodiscard]] UpdateDaemon::Refresh live_refresh(const MarketSettings& settings);

// The program's daemon: `ACCOUNTS`, "accounts.json", a 30 s pause and the live refresh at
// `settings`. Never returns.
[[noreturn]] void daemon(const MarketSettings& settings);

}  // namespace bidwatch
