#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "main/file_system.hpp"
#include "main/store.hpp"
#include "query/records/records.hpp"

namespace bidwatch {

// The background loop that keeps the store fresh and the accounts file current: each cycle
// starts one refresh thread per account, writes the file without waiting for them, and
// pauses. A refresh puts its result back only if the account was not saved meanwhile, and
// an account whose previous refresh still runs is left to it.
class UpdateDaemon {
 public:
  using Refresh = std::function<Account(const Account&)>;

  // `store` must outlive every refresh thread the daemon starts, `files` the daemon.
  UpdateDaemon(
      AccountStore& store, std::string file_path, std::chrono::milliseconds pause,
      Refresh refresh = [](const Account& account) { return account.updated(); },
      FileSystem& files = posix_file_system());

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

// The program's daemon: `ACCOUNTS`, "accounts.json" and a 30 s pause. Never returns.
[[noreturn]] void daemon();

}  // namespace bidwatch
