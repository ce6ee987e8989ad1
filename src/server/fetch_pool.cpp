/*
 * Queues jobs for worker threads that start on demand, while a timer thread drops those that wait
 * too long. post, work and expire share the queue and the counters under mutex_, and release it
 * before they run a caller's function. That way a job or an expiry callback may itself call post.
 */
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
  // Joined without the lock, since each worker needs mutex_ to see stopping_ and return.
  for (std::thread& t : threads) t.join();
}

bool FetchPool::post(std::function<void()> job, std::function<void()> expired) {
  std::lock_guard lock(mutex_);
  if (busy_ + jobs_.size() >= max_threads_ + max_waiting_) return false;
  // Taking the time under the lock keeps the deadlines ascending along the queue.
  jobs_.push_back({std::move(job), std::move(expired), Clock::now() + max_wait_});
  if (jobs_.size() > free_threads()) wake_expiry_.notify_one();
  // A woken thread counts as idle until it takes its job: with one idle thread and two queued
  // jobs, 1 < 2 starts another thread. A new thread needs no notify, as it checks the queue before
  // sleeping.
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

std::size_t FetchPool::free_threads() const {
  return busy_ < max_threads_ ? max_threads_ - busy_ : 0;
}

void FetchPool::expire() {
  std::unique_lock lock(mutex_);
  auto waiting_for_a_thread = [this] { return jobs_.size() > free_threads(); };
  for (;;) {
    wake_expiry_.wait(lock, [&] { return stopping_ || waiting_for_a_thread(); });
    if (stopping_) return;
    // With 3 of 4 threads busy, free_threads() is 1: jobs_[0] has a thread coming, and jobs_[1] is
    // the first that can expire.
    Clock::time_point deadline = jobs_[free_threads()].deadline;
    // Wakes early when that job gets a thread or the pool stops.
    wake_expiry_.wait_until(lock, deadline, [&] {
      return stopping_ || !waiting_for_a_thread() || jobs_[free_threads()].deadline != deadline;
    });
    if (stopping_) return;
    std::vector<std::function<void()>> expired;
    while (waiting_for_a_thread() && jobs_[free_threads()].deadline <= Clock::now()) {
      auto job = jobs_.begin() + static_cast<std::ptrdiff_t>(free_threads());
      expired.push_back(std::move(job->expired));
      jobs_.erase(job);
    }
    lock.unlock();
    for (auto& answer : expired) {
      if (answer) answer();
    }
    lock.lock();
  }
}

}  // namespace bidwatch
