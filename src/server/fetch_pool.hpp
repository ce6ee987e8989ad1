#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace bidwatch {

// Four times the fetch slots of the proxy: a page of thumbnails still waits its turn, while
// a flood of requests to hanging hosts cannot pile up without end.
inline constexpr std::size_t k_max_waiting_fetches = 256;
// Longer than anyone waits for a picture; the slot may never come free in time.
inline constexpr std::chrono::milliseconds k_max_fetch_wait{10'000};

// Runs blocking jobs (network fetches) on threads of its own, at most `max_threads` at once;
// further jobs wait in order, at most `max_waiting` of them and each at most `max_wait`.
// Threads start when needed and stay for later jobs.
class FetchPool {
 public:
  explicit FetchPool(std::size_t max_threads, std::size_t max_waiting = k_max_waiting_fetches,
                     std::chrono::milliseconds max_wait = k_max_fetch_wait);
  // Waits for the running jobs; waiting ones are dropped, neither run nor expired.
  ~FetchPool();
  FetchPool(const FetchPool&) = delete;
  FetchPool& operator=(const FetchPool&) = delete;

  // Runs `job` on a pool thread once one is free. False, and neither function is called,
  // when every thread is taken and `max_waiting` jobs already wait. A job that waits for a
  // thread, all of them taken, `max_wait` after it was posted is dropped, and `expired`
  // runs instead on the pool's own timer thread.
  [[nodiscard]] bool post(std::function<void()> job, std::function<void()> expired);

 private:
  using Clock = std::chrono::steady_clock;
  struct Waiting {
    std::function<void()> job;
    std::function<void()> expired;
    Clock::time_point deadline;
  };

  void work();
  // Drops the jobs whose wait is over as their deadlines pass, until the pool stops.
  void expire();
  // How many of the first waiting jobs have a thread to run them, idle or starting.
  [[nodiscard]] std::size_t free_threads() const;  // with mutex_ held

  const std::size_t max_threads_;
  const std::size_t max_waiting_;
  const std::chrono::milliseconds max_wait_;
  std::mutex mutex_;
  std::condition_variable wake_;         // a job to run, or stopping
  std::condition_variable wake_expiry_;  // a job waits for a thread, or stopping
  std::deque<Waiting> jobs_;             // guarded by mutex_; deadlines in ascending order
  std::size_t idle_ = 0;                 // guarded by mutex_
  std::size_t busy_ = 0;                 // guarded by mutex_; threads running a job
  bool stopping_ = false;                // guarded by mutex_
  std::vector<std::thread> threads_;     // guarded by mutex_
  std::thread expiry_thread_;            // last: it uses every member above
};

}  // namespace bidwatch
