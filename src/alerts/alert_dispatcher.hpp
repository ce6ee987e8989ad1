#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

#include "alerts/alert_rules.hpp"
#include "alerts/alert_sender.hpp"
#include "alerts/alert_store.hpp"
#include "alerts/channel_workers.hpp"
#include "base/metrics.hpp"
#include "base/result.hpp"
#include "base/status.hpp"
#include "base/unix_clock.hpp"
#include "store/store.hpp"

namespace bidwatch {

// How often the dispatcher looks for auctions ending soon.
inline constexpr std::chrono::seconds k_ending_soon_tick{30};
// A failed alert is tried again after 30 s, then after twice as long each time, waiting
// at most 10 minutes, until an hour after its first try.
inline constexpr std::int64_t k_first_retry_seconds = 30;
inline constexpr std::int64_t k_longest_retry_seconds = 600;
inline constexpr std::int64_t k_retry_window_seconds = 3600;
// Batches of events that may wait for the dispatcher's thread; more are dropped (one line).
inline constexpr std::size_t k_max_waiting_batches = 10'000;
// Outbox entries a channel's worker sends at most before it makes room for another.
inline constexpr std::size_t k_sends_per_pass = 100;
// Channels sending at the same time at most. A channel with due alerts has a thread of its
// own while it sends, so one that hangs (up to the sender's time limit) delays none but
// itself; few channels have due alerts at once. Past 32, channels wait in line for a thread
// rather than the process growing a thread per channel: only 32 hanging at once delay the
// others.
inline constexpr std::size_t k_max_sending_channels = 32;

// The wait before the next try of an alert that failed `failed_tries` times (from 1).
[[nodiscard]] std::int64_t retry_delay(int failed_tries);

// `line` with every occurrence of `channel`'s secret masked.
[[nodiscard]] std::string without_secret(std::string line, const AlertChannel& channel);

// Takes the events that refreshes and its own timer find, off their threads: each event
// is taken once per enabled channel of its account (never twice, also across a restart:
// the store remembers) and written to the outbox. Each channel's alerts go out from there
// in their order, by a worker of that channel (ChannelWorkers), so channels never wait for
// each other. A send that fails is tried again later (retry_delay), for up to an hour, then
// dropped with one line; what is behind it in its channel waits for it. Sends and failed
// tries are counted per channel kind.
class AlertDispatcher {
 public:
  using Accounts = std::function<StoreSnapshot()>;

  // `store`, `sender` and `metrics` must outlive the dispatcher. Reads which events were
  // taken on before; the error is one line.
  static Result<std::unique_ptr<AlertDispatcher>, std::string> open(
      AlertStore& store, AlertSender& sender, ProcessMetrics& metrics = process_metrics(),
      UnixClock clock = system_unix_seconds);
  // stop().
  ~AlertDispatcher();
  AlertDispatcher(const AlertDispatcher&) = delete;
  AlertDispatcher& operator=(const AlertDispatcher&) = delete;

  // Starts the thread: it takes what is handed on, starts the workers of the channels whose
  // alerts fall due and every `tick` looks for auctions ending soon in `accounts()`. Once
  // only.
  void start(Accounts accounts, std::chrono::milliseconds tick = k_ending_soon_tick);
  // Ends the thread and every channel's worker after the send it is in; the workers' sends
  // end together, so this waits for one send's time limit at most. What waits stays in the
  // outbox.
  void stop();

  // Hands on what the rules found in `account`; from any thread, never waiting for the disk.
  void hand_on(const std::string& account, Detection detection);
  // Whether an event of `key` was taken on and not forgotten since; from any thread.
  [[nodiscard]] bool handed_on(const EventKey& key) const;

  // The steps of the thread's pass, for a caller without the thread (tests): what was
  // handed on into the outbox; the outbox's alerts due now sent (by the channels' workers,
  // returning when they are done); the auctions of `accounts` ending soon handed on.
  void take_handed();
  void send_due();
  void check_ending_soon(const StoreMap& accounts);
  // What channels held through quiet hours that are over back to the head of their queues
  // (as one digest each), giving the end of the next quiet hours that still hold some; the
  // daily summaries of the channels of `accounts` that are due into the outbox.
  std::optional<std::int64_t> release_held();
  void queue_summaries(const StoreMap& accounts);

  // Sends a test alert on `channel` now, on the caller's thread; the error is one line
  // without the channel's secret.
  Status send_test(const AlertChannel& channel);

 private:
  struct Handed {
    std::string account;
    Detection detection;
  };

  AlertDispatcher(AlertStore& store, AlertSender& sender, ProcessMetrics& metrics, UnixClock clock,
                  EventKeys taken);

  void run(const Accounts& accounts, std::chrono::milliseconds tick);
  void take(Handed handed);
  // Starts (or puts in line) the worker of each channel whose head is due; the next moment
  // a head falls due after now, if any.
  [[nodiscard]] std::optional<std::int64_t> start_due_channels();
  // A channel's worker: its queue's alerts in order, until one fails or must wait.
  void deliver(std::int64_t channel);
  // Sends the head of its channel's queue; whether the next may follow.
  [[nodiscard]] bool send(const OutboxEntry& entry);
  void count(ChannelKind kind, bool sent);
  // Whether `event` is about an auction its account starred or its rule names.
  [[nodiscard]] bool marked(const AlertEvent& event);
  void queue_summary(const AlertChannel& channel, std::int64_t now);
  // Says once why the store failed, until it works again.
  void note_store(const Status& done);
  [[nodiscard]] std::chrono::milliseconds wait_for_outbox(std::optional<std::int64_t> next_due,
                                                          std::chrono::milliseconds longest) const;
  // Wakes the thread to look at the outbox again: a worker is done.
  void worker_done();

  AlertStore& store_;
  AlertSender& sender_;
  ProcessMetrics& metrics_;
  const UnixClock clock_;

  mutable std::shared_mutex keys_mutex_;
  EventKeys taken_;  // guarded by keys_mutex_

  std::mutex work_mutex_;  // one pass step at a time

  std::mutex note_mutex_;
  bool store_failing_ = false;  // guarded by note_mutex_

  std::mutex queue_mutex_;
  std::condition_variable wake_;         // something handed on, or stopping
  std::deque<Handed> queue_;             // guarded by queue_mutex_
  bool stopping_ = false;                // guarded by queue_mutex_
  std::atomic<bool> stop_asked_{false};  // stopping_, read between two sends
  bool dropping_ = false;                // guarded by queue_mutex_; a line said so
  bool worker_done_ = false;             // guarded by queue_mutex_

  // Near last: the workers use every member above, the thread uses them.
  ChannelWorkers workers_;
  std::thread thread_;
};

}  // namespace bidwatch
