#include "server/fetch_pool.hpp"

#include <utility>

namespace bidwatch {

FetchPool::FetchPool(std::size_t max_threads, std::size_t max_waiting,
                     std::chrono::milliseconds max_wait)
    : max_threads_(max_threads),
      max_waiting_(max_waiting),
      max_wait_(max_wait),
      expiry_thread_([this] { expire(); }) {}

FetchPool::~FetchPool() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    jobs_.clear();
    threads.swap(threads_);
  }
  wake_.notify_all();
  wake_expiry_.notify_all();
  expiry_thread_.join();
  for (std::thread& t : threads) t.join();
}

bool FetchPool::post(std::function<void()> job, std::function<void()> expired) {
  std::lock_guard lock(mutex_);
  if (busy_ + jobs_.size() >= max_threads_ + max_waiting_) return false;
  jobs_.push_back({std::move(job), std::move(expired), Clock::now() + max_wait_});
  if (jobs_.size() == 1) wake_expiry_.notify_one();
  if (idle_ < jobs_.size() && threads_.size() < max_threads_) {
    threads_.emplace_back([this] { work(); });
    return true;
  }
  wake_.notify_one();
  return true;
}

void FetchPool::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (stopping_) return;
    std::function<void()> job = std::move(jobs_.front().job);
    jobs_.pop_front();
    ++busy_;
    lock.unlock();
    job();
    lock.lock();
    --busy_;
  }
}

void FetchPool::expire() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_expiry_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (stopping_) return;
    Clock::time_point deadline = jobs_.front().deadline;
    // Wakes early when the first job is taken by a thread or the pool stops.
    wake_expiry_.wait_until(lock, deadline, [&] {
      return stopping_ || jobs_.empty() || jobs_.front().deadline != deadline;
    });
    if (stopping_) return;
    std::vector<std::function<void()>> expired;
    while (!jobs_.empty() && jobs_.front().deadline <= Clock::now()) {
      expired.push_back(std::move(jobs_.front().expired));
      jobs_.pop_front();
    }
    lock.unlock();
    for (auto& answer : expired) {
      if (answer) answer();
    }
    lock.lock();
  }
}

}  // namespace bidwatch
