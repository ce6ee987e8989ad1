#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bidwatch {

// Runs blocking jobs (network fetches) on threads of its own, at most `max_threads` at once;
// further jobs wait in order. Threads start when needed and stay for later jobs.
class FetchPool {
 public:
  explicit FetchPool(std::size_t max_threads) : max_threads_(max_threads) {}
  // Waits for the running jobs; queued ones are dropped.
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  void post(std::function<void()> job);

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;  // guarded by mutex_
  std::size_t idle_ = 0;                    // guarded by mutex_
  bool stopping_ = false;                   // guarded by mutex_
  std::vector<std::thread> threads_;        // guarded by mutex_
};

}  // namespace bidwatch
