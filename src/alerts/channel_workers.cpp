/*
 * Runs jobs per channel on threads started on demand and ended when the line is empty. All
 * bookkeeping changes under one mutex; jobs, the done callback and joins run outside it. With a
 * cap of 2 and channels 1, 2 and 3 started, 3 waits until 1 or 2 ends, and that thread then runs
 * it.
 */
#include "alerts/channel_workers.hpp"

#include <utility>

namespace bidwatch {

ChannelWorkers::ChannelWorkers(std::size_t cap, Job job, Done done)
    : cap_(cap), job_(std::move(job)), done_(std::move(done)) {}

ChannelWorkers::~ChannelWorkers() { stop_and_join(); }

bool ChannelWorkers::start(std::int64_t channel) {
  join_finished();
  std::lock_guard lock(mutex_);
  if (stopped_) return false;
  // A channel that runs or waits is not queued again, yet the caller still gets true.
  if (running_.contains(channel) || waiting_.contains(channel)) return true;
  if (threads_.size() >= cap_) {
    in_line_.push_back(channel);
    waiting_.insert(channel);
    return true;
  }
  running_.insert(channel);
  const std::uint64_t thread = ++threads_started_;
  // Inserted under the lock the thread takes when it ends, so it always finds itself.
  threads_.emplace(thread, std::thread([this, thread, channel] { run(thread, channel); }));
  return true;
}

bool ChannelWorkers::busy(std::int64_t channel) const {
  std::lock_guard lock(mutex_);
  return running_.contains(channel) || waiting_.contains(channel);
}

void ChannelWorkers::wait_idle() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_.empty() && in_line_.empty(); });
  }
  join_finished();
}

void ChannelWorkers::stop_and_join() {
  {
    std::unique_lock lock(mutex_);
    stopped_ = true;
    in_line_.clear();
    waiting_.clear();
    changed_.wait(lock, [this] { return threads_.empty(); });
  }
  join_finished();
}

void ChannelWorkers::run(std::uint64_t thread, std::int64_t channel) {
  for (bool more = true; more;) {
    job_(channel);
    {
      std::lock_guard lock(mutex_);
      // The finished channel leaves and the next enters under one lock, so wait_idle cannot see an
      // idle moment between them.
      running_.erase(channel);
      more = !stopped_ && !in_line_.empty();
      if (more) {
        channel = in_line_.front();
        in_line_.pop_front();
        waiting_.erase(channel);
        running_.insert(channel);
      } else {
        // A thread cannot join itself, so it leaves its handle for join_finished, which also waits
        // out the notify and callback below.
        auto self = threads_.extract(thread);
        finished_.push_back(std::move(self.mapped()));
      }
    }
    changed_.notify_all();
    if (done_) done_();
  }
}

void ChannelWorkers::join_finished() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(mutex_);
    finished.swap(finished_);
  }
  for (std::thread& thread : finished) thread.join();
}

}  // namespace bidwatch
