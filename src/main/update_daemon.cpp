#include "main/update_daemon.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "main/accounts_file.hpp"
#include "query/base/console.hpp"

namespace bidwatch {

UpdateDaemon::UpdateDaemon(AccountStore& store, std::string file_path,
                           std::chrono::milliseconds pause, Refresh refresh, FileSystem& files)
    : store_(store),
      file_path_(std::move(file_path)),
      pause_(pause),
      refresh_(std::move(refresh)),
      files_(files) {}

void UpdateDaemon::start_refresh(const std::string& name, const StoredAccount& stored) {
  if (!store_.try_begin_refresh(name)) return;  // the previous cycle's refresh still runs
  try {
    // The thread shares the immutable account of the snapshot; refreshing builds a new one.
    std::thread([&store = store_, refresh = refresh_, name, account = stored.account,
                 generation = stored.generation] {
      try {
        store.finish_refresh(name, refresh(name, *account), generation);
      } catch (const std::exception& e) {
        store.abandon_refresh(name);
        print_line("Refreshing account " + name + " failed: " + e.what(), Priority::error);
      }
    }).detach();
  } catch (const std::system_error& e) {
    store_.abandon_refresh(name);
    print_line("Starting the refresh of account " + name + " failed: " + e.what(), Priority::error);
  }
}

void UpdateDaemon::run_cycle() {
  print_line(">>> Running update...");
  StoreSnapshot snapshot = store_.snapshot();
  for (const auto& [name, stored] : *snapshot) start_refresh(name, stored);
  {
    std::lock_guard lock(file_mutex_);
    if (!final_written_) write_store_file(store_, file_path_, files_);
  }
  print_line(">>> Done.");
}

void UpdateDaemon::write_final_file() {
  std::lock_guard lock(file_mutex_);
  write_store_file(store_, file_path_, files_);
  final_written_ = true;
}

void UpdateDaemon::run_forever() {
  for (;;) {
    run_cycle();
    std::this_thread::sleep_for(pause_);
  }
}

UpdateDaemon::Refresh live_refresh(const MarketSettings& settings) {
  return
      [settings](const std::string&, const Account& account) { return account.updated(settings); };
}

}  // namespace bidwatch
