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
#include <unordered_set>

#include "alerts/alert_rules.hpp"
#include "alerts/alert_sender.hpp"
#include "alerts/alert_store.hpp"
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
// Outbox entries one pass sends at most.
inline constexpr std::size_t k_sends_per_pass = 100;

// The wait before the next try of an alert that failed `failed_tries` times (from 1).
[[nodiscard]] std::int64_t retry_delay(int failed_tries);

// `line` with every occurrence of `channel`'s secret masked.
[[nodiscard]] std::string without_secret(std::string line, const AlertChannel& channel);

// Takes the events that refreshes and its own timer find, off their threads: each event
// is taken once per enabled channel of its account (never twice, also across a restart:
// the store remembers), written to the outbox, and sent from there through the sender by
// a thread of its own. A send that fails is tried again later (retry_delay), for up to an
// hour, then dropped with one line. Sends and failed tries are counted per channel kind.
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

  // Starts the thread: it takes what is handed on, sends the outbox's alerts as they fall
  // due and every `tick` looks for auctions ending soon in `accounts()`. Once only.
  void start(Accounts accounts, std::chrono::milliseconds tick = k_ending_soon_tick);
  // Ends the thread after the send it is in, if it runs. What waits stays in the outbox.
  void stop();

  // Hands on what the rules found in `account`; from any thread, never waiting for the disk.
  void hand_on(const std::string& account, Detection detection);
  // Whether an event of `key` was taken on and not forgotten since; from any thread.
  [[nodiscard]] bool handed_on(const EventKey& key) const;

  // The steps of the thread's pass, for a caller without the thread (tests): what was
  // handed on into the outbox; the outbox's alerts due now sent; the auctions of `accounts`
  // ending soon handed on.
  void take_handed();
  void send_due();
  void check_ending_soon(const StoreMap& accounts);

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
  void send(const OutboxEntry& entry, std::unordered_set<std::int64_t>& failed_channels);
  void count(ChannelKind kind, bool sent);
  // Says once why the store failed, until it works again.
  void note_store(const Status& done);
  [[nodiscard]] std::chrono::milliseconds wait_for_outbox(std::chrono::milliseconds longest);

  AlertStore& store_;
  AlertSender& sender_;
  ProcessMetrics& metrics_;
  const UnixClock clock_;

  mutable std::shared_mutex keys_mutex_;
  EventKeys taken_;  // guarded by keys_mutex_

  std::mutex work_mutex_;       // one pass step at a time
  bool store_failing_ = false;  // guarded by work_mutex_

  std::mutex queue_mutex_;
  std::condition_variable wake_;         // something handed on, or stopping
  std::deque<Handed> queue_;             // guarded by queue_mutex_
  bool stopping_ = false;                // guarded by queue_mutex_
  std::atomic<bool> stop_asked_{false};  // stopping_, read between two sends
  bool dropping_ = false;                // guarded by queue_mutex_; a line said so

  std::thread thread_;  // last: it uses every member above
};

}  // namespace bidwatch
