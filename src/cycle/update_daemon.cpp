#include "cycle/update_daemon.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <iterator>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "base/console.hpp"
#include "base/processors.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/paced_marketplace.hpp"
#include "cycle/retention.hpp"
#include "store/accounts_file.hpp"

namespace bidwatch {
namespace {

// How much less urgent than the refresh threads the cycle's write of the file runs.
constexpr int k_file_write_niceness = 10;

// The calling thread, and only it, made less urgent by `niceness` (as far as the system allows).
void lower_own_priority(int niceness) {
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, self);
  if (current == -1 && errno != 0) return;
  ::setpriority(PRIO_PROCESS, self, std::min(current + niceness, 19));
}

// `work` on a thread of its own that runs less urgently than the rest of the process, waited
// for; on the calling thread when no thread can be started.
void run_less_urgently(const std::function<void()>& work) {
  std::thread worker;
  try {
    worker = std::thread([&work] {
      lower_own_priority(k_file_write_niceness);
      work();
    });
  } catch (const std::system_error&) {
    work();
    return;
  }
  worker.join();
}

// What the cycle's refresh threads freed, given back to the system, so that the process's
// memory stays level from cycle to cycle rather than keeping every thread's peak.
void give_back_freed_memory() { ::malloc_trim(0); }

}  // namespace

UpdateDaemon::UpdateDaemon(AccountStore& store, std::string file_path,
                           std::chrono::milliseconds pause, Refresh refresh, FileSystem& files,
                           ProcessMetrics& metrics, RetentionSettings retention, UnixClock now)
    : store_(store),
      pause_(pause),
      refresh_(std::move(refresh)),
      metrics_(metrics),
      retention_(retention),
      now_(std::move(now)),
      file_writer_(store, std::move(file_path), files, metrics) {}

UpdateDaemon::~UpdateDaemon() { join_refreshes(); }

void UpdateDaemon::start_refresh(const std::string& name, const StoredAccount& stored) {
  if (!store_.try_begin_refresh(name)) return;  // the previous cycle's refresh still runs
  metrics_.refreshes_running.fetch_add(1, std::memory_order_relaxed);
  auto ended = std::make_shared<std::atomic<bool>>(false);
  try {
    // The thread shares the immutable account of the snapshot; refreshing builds a new one.
    std::thread thread([&store = store_, &metrics = metrics_, refresh = refresh_, name,
                        account = stored.account, generation = stored.generation, ended] {
      try {
        store.finish_refresh(name, refresh(name, *account), generation);
      } catch (const RefreshStopped&) {
        store.abandon_refresh(name);  // the program ends; the account stays as it was
      } catch (const std::exception& e) {
        store.abandon_refresh(name);
        print_line("Refreshing account " + name + " failed: " + e.what(), Priority::error);
      }
      if (metrics.refreshes_running.fetch_sub(1, std::memory_order_release) == 1) {
        give_back_freed_memory();  // the last refresh running has ended
      }
      ended->store(true, std::memory_order_release);
    });
    std::lock_guard lock(threads_mutex_);
    refresh_threads_.push_back({std::move(thread), std::move(ended)});
  } catch (const std::system_error& e) {
    metrics_.refreshes_running.fetch_sub(1, std::memory_order_relaxed);
    store_.abandon_refresh(name);
    print_line("Starting the refresh of account " + name + " failed: " + e.what(), Priority::error);
  }
}

void UpdateDaemon::join_ended_refreshes() {
  std::vector<RefreshThread> ended;
  {
    std::lock_guard lock(threads_mutex_);
    auto running = std::partition(refresh_threads_.begin(), refresh_threads_.end(),
                                  [](const RefreshThread& refresh) {
                                    return !refresh.ended->load(std::memory_order_acquire);
                                  });
    std::move(running, refresh_threads_.end(), std::back_inserter(ended));
    refresh_threads_.erase(running, refresh_threads_.end());
  }
  for (RefreshThread& refresh : ended) refresh.thread.join();  // each has returned or nearly
}

void UpdateDaemon::join_refreshes() {
  std::vector<RefreshThread> all;
  {
    std::lock_guard lock(threads_mutex_);
    all.swap(refresh_threads_);
  }
  for (RefreshThread& refresh : all) refresh.thread.join();
}

void UpdateDaemon::run_cycle() {
  const auto started = std::chrono::steady_clock::now();
  join_ended_refreshes();
  print_line(">>> Running update...");
  if (retention_.ended_after_days > 0) remove_old_auctions(store_, retention_, now_());
  StoreSnapshot snapshot = store_.snapshot();
  if (cycle_start_) cycle_start_(*snapshot);
  for (const auto& [name, stored] : *snapshot) start_refresh(name, stored);
  // Beside the refresh threads just started: the file takes the time they leave. After the
  // final write the writer refuses, and says nothing.
  run_less_urgently([this] { (void)file_writer_.write_covering_now(); });
  print_line(">>> Done.");
  const auto ended = std::chrono::steady_clock::now();
  metrics_.count_cycle(ended - started, std::chrono::system_clock::now(), ended);
}

Status UpdateDaemon::write_final_file() { return file_writer_.write_final(); }

void UpdateDaemon::run() {
  std::unique_lock lock(stop_mutex_);
  while (!stopping_) {
    lock.unlock();
    run_cycle();
    lock.lock();
    stop_requested_.wait_for(lock, pause_, [this] { return stopping_; });
  }
}

void UpdateDaemon::stop() {
  {
    std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
}

void bound_allocator_arenas() {
  ::mallopt(M_ARENA_MAX, static_cast<int>(std::max(8U, 2 * usable_processors())));
}

UpdateDaemon::Refresh live_refresh(const MarketSettings& settings) {
  return
      [settings](const std::string&, const Account& account) { return account.updated(settings); };
}

UpdateDaemon::Refresh marketplace_refresh(Marketplace market) {
  return [market = std::move(market)](const std::string&, const Account& account) {
    return refresh_account(account, market);
  };
}

}  // namespace bidwatch
