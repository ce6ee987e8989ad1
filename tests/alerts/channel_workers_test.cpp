/*
 * Checks a pool of workers that runs one job per channel under a cap on jobs at once, using jobs
 * that block until the test lets them go. A test starts channels, waits until the expected number
 * of jobs is held, looks at which channels are busy, and must release the jobs before it waits for
 * the workers, since a held job does not end by itself.
 */
#include "alerts/channel_workers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

// Jobs that wait until released, noting which channels ran and how many at once.
class HeldJobs {
 public:
  void run(std::int64_t channel) {
    std::unique_lock lock(mutex_);
    ran_.push_back(channel);
    ++running_;
    if (running_ > most_) most_ = running_;
    changed_.notify_all();
    // The wait gives up the lock, so further jobs can enter and be counted. Nothing sets
    // `released_` back, so a job that starts after the release passes straight through.
    changed_.wait(lock, [this] { return released_; });
    --running_;
  }
  // Waits, at most ten seconds, until `count` jobs run at once.
  [[nodiscard]] bool running(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return running_ == count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  [[nodiscard]] std::vector<std::int64_t> ran() const {
    std::lock_guard lock(mutex_);
    return ran_;
  }
  [[nodiscard]] std::size_t most() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  mutable std::mutex mutex_;
  // Serves two conditions, the number of running jobs and the release, so each change wakes all
  // waiters.
  std::condition_variable changed_;
  std::vector<std::int64_t> ran_;  // guarded by mutex_
  std::size_t running_ = 0;        // guarded by mutex_
  std::size_t most_ = 0;           // guarded by mutex_
  bool released_ = false;          // guarded by mutex_
};

TEST(ChannelWorkersTest, ChannelsBeyondTheCapWaitInLineAndEachRunsOnce) {
  HeldJobs jobs;
  ChannelWorkers workers(2, [&jobs](std::int64_t channel) { jobs.run(channel); });
  for (std::int64_t channel : {1, 2, 3, 1, 3}) EXPECT_TRUE(workers.start(channel));
  const bool two_at_once = jobs.running(2);
  EXPECT_TRUE(workers.busy(3)) << "in line";
  EXPECT_FALSE(workers.busy(4));
  jobs.release();
  workers.wait_idle();

  EXPECT_TRUE(two_at_once);
  EXPECT_EQ(jobs.most(), 2u);
  // A channel is noted as its job begins: 1 and 2 may come in either order, hence the sort below,
  // but 3 cannot begin before one of them ends.
  std::vector<std::int64_t> ran = jobs.ran();
  ASSERT_EQ(ran.size(), 3u) << "a channel started while it runs or waits runs once";
  EXPECT_EQ(ran.back(), 3) << "the one in line runs on a thread freed by another";
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, (std::vector<std::int64_t>{1, 2, 3}));
  EXPECT_FALSE(workers.busy(1));
  EXPECT_TRUE(workers.start(1)) << "a channel runs again once its job is over";
  workers.wait_idle();
  EXPECT_EQ(jobs.ran().size(), 4u);
}

TEST(ChannelWorkersTest, StopDropsWhatWaitsInLineAndStartsNothingMore) {
  HeldJobs jobs;
  ChannelWorkers workers(1, [&jobs](std::int64_t channel) { jobs.run(channel); });
  EXPECT_TRUE(workers.start(1));
  EXPECT_TRUE(workers.start(2));
  ASSERT_TRUE(jobs.running(1));
  ASSERT_TRUE(workers.busy(2));
  // The call blocks until the held job ends, so it needs a thread of its own while this one
  // watches the line.
  std::thread stopping([&workers] { workers.stop_and_join(); });
  // The stop empties the line at once, then waits for the job that runs.
  bool line_dropped = false;
  // Looks up to 1000 times, 10 ms apart: about ten seconds.
  for (int i = 0; i < 1000 && !line_dropped; ++i) {
    line_dropped = !workers.busy(2);
    if (!line_dropped) std::this_thread::sleep_for(10ms);
  }
  jobs.release();
  stopping.join();
  EXPECT_TRUE(line_dropped);
  EXPECT_EQ(jobs.ran(), (std::vector<std::int64_t>{1}));
  EXPECT_FALSE(workers.start(3));
}

}  // namespace
}  // namespace bidwatch
