#include "alerts/channel_workers.hpp"

#include <utility>

namespace bidwatch {

ChannelWorkers::ChannelWorkers(std::size_t cap, Job job, Done done)
    : cap_(cap), job_(std::move(job)), done_(std::move(done)) {}

ChannelWorkers::~ChannelWorkers() { stop_and_join(); }

bool ChannelWorkers::start(std::int64_t channel) {
  join_finished();
  std::lock_guard lock(mutex_);
  if (stopped_ || running_.size() >= cap_) return false;
  if (running_.contains(channel)) return true;
  // Inserted under the lock the thread takes when it ends, so it always finds itself.
  running_.emplace(channel, std::thread([this, channel] { run(channel); }));
  return true;
}

bool ChannelWorkers::busy(std::int64_t channel) const {
  std::lock_guard lock(mutex_);
  return running_.contains(channel);
}

void ChannelWorkers::wait_for_slot() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopped_ || running_.size() < cap_; });
  }
  join_finished();
}

void ChannelWorkers::wait_idle() {
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_.empty(); });
  }
  join_finished();
}

void ChannelWorkers::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
  wait_idle();
}

void ChannelWorkers::run(std::int64_t channel) {
  job_(channel);
  {
    std::lock_guard lock(mutex_);
    auto self = running_.extract(channel);
    finished_.push_back(std::move(self.mapped()));
  }
  changed_.notify_all();
  if (done_) done_();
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
