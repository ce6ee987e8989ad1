#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace bidwatch {

// Runs a job for a channel on a thread of this pool: one job per channel at a time, on at
// most `cap` threads. Channels started while every thread is busy wait in line, and a thread
// whose job is over takes the next in line before it ends; with none in line it ends, so a
// channel without work costs nothing and a job that hangs holds its own thread only.
class ChannelWorkers {
 public:
  using Job = std::function<void(std::int64_t channel)>;
  using Done = std::function<void()>;

  // `done` is called on a worker's thread after each job, outside every lock here.
  ChannelWorkers(std::size_t cap, Job job, Done done = {});
  // stop_and_join().
  ~ChannelWorkers();
  ChannelWorkers(const ChannelWorkers&) = delete;
  ChannelWorkers& operator=(const ChannelWorkers&) = delete;

  // Runs the job of `channel` soon, unless it runs or waits already; false after a stop.
  bool start(std::int64_t channel);
  // Whether the job of `channel` runs or waits in line.
  [[nodiscard]] bool busy(std::int64_t channel) const;
  // Waits until no job runs or waits.
  void wait_idle();
  // Drops what waits in line, starts nothing more and waits for the jobs that run.
  void stop_and_join();

 private:
  // A thread of the pool: the job of `channel`, then those in line.
  void run(std::uint64_t thread, std::int64_t channel);
  // Joins the threads that have ended; without the lock held.
  void join_finished();

  const std::size_t cap_;
  const Job job_;
  const Done done_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;                         // a job or a thread ended
  std::unordered_map<std::uint64_t, std::thread> threads_;  // guarded by mutex_
  std::uint64_t threads_started_ = 0;                       // guarded by mutex_
  std::vector<std::thread> finished_;                       // guarded by mutex_; to be joined
  std::unordered_set<std::int64_t> running_;                // guarded by mutex_
  std::deque<std::int64_t> in_line_;                        // guarded by mutex_
  std::unordered_set<std::int64_t> waiting_;                // guarded by mutex_; in_line_'s
  bool stopped_ = false;                                    // guarded by mutex_
};

}  // namespace bidwatch
