#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bidwatch {

// Runs a job for a channel on a thread of its own: one job per channel at a time, at most
// `cap` at once. A thread lives as long as its job and is joined afterwards, so a channel
// without work costs nothing and a job that hangs holds its own channel only.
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

  // Starts the job of `channel` unless it runs already; false when every slot is taken or
  // after a stop.
  bool start(std::int64_t channel);
  // Whether the job of `channel` runs.
  [[nodiscard]] bool busy(std::int64_t channel) const;
  // Waits until a slot is free (or the workers stop).
  void wait_for_slot();
  // Waits until no job runs.
  void wait_idle();
  // Starts nothing more and waits for the jobs that run.
  void stop_and_join();

 private:
  void run(std::int64_t channel);
  // Joins the threads whose job is over; without the lock held.
  void join_finished();

  const std::size_t cap_;
  const Job job_;
  const Done done_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;                        // a job ended
  std::unordered_map<std::int64_t, std::thread> running_;  // guarded by mutex_
  std::vector<std::thread> finished_;                      // guarded by mutex_; to be joined
  bool stopped_ = false;                                   // guarded by mutex_
};

}  // namespace bidwatch
