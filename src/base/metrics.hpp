#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace bidwatch {

// What a request to the marketplace was for.
enum class MarketRequestKind { listing, auction, proxy };
inline constexpr std::size_t k_market_request_kinds = 3;

// How it ended: a 2xx response read whole, a response of another status, no response (or
// a body that broke off), or an address the address policy refused.
enum class MarketRequestOutcome { ok, http_error, failed, refused };
inline constexpr std::size_t k_market_request_outcomes = 4;

// The kinds of alert channel (ntfy, webhook, email, ...), in the order of alerts' ChannelKind.
inline constexpr std::size_t k_alert_channel_kinds = 8;

// The counters of the process, lock-free: each is one relaxed atomic, since no reader
// orders anything by them. A reader may see one event's fields from before and after it.
struct ProcessMetrics {
  // Update cycles run, and the last one's length and end. An end of 0: none has ended.
  std::atomic<std::uint64_t> update_cycles{0};
  std::atomic<std::int64_t> last_cycle_nanoseconds{0};
  std::atomic<std::int64_t> last_cycle_end_unix_milliseconds{0};
  std::atomic<std::int64_t> last_cycle_end_steady_nanoseconds{0};
  std::atomic<std::int64_t> refreshes_running{0};

  // Marketplace requests by kind and outcome, and the body bytes they brought.
  std::array<std::array<std::atomic<std::uint64_t>, k_market_request_outcomes>,
             k_market_request_kinds>
      market_requests{};
  std::atomic<std::uint64_t> market_body_bytes{0};

  // Writes of the accounts file, the failed ones among them, and the last one's length,
  // size (the text written, or meant to be) and outcome.
  std::atomic<std::uint64_t> file_writes{0};
  std::atomic<std::uint64_t> file_write_failures{0};
  std::atomic<std::int64_t> last_file_write_nanoseconds{0};
  std::atomic<std::uint64_t> last_file_write_bytes{0};
  std::atomic<bool> last_file_write_failed{false};

  // Bodies of POST /save put into the store.
  std::atomic<std::uint64_t> saves{0};

  // Alerts that got through, and tries that failed, by channel kind.
  std::array<std::atomic<std::uint64_t>, k_alert_channel_kinds> alerts_sent{};
  std::array<std::atomic<std::uint64_t>, k_alert_channel_kinds> alerts_failed{};

  // One update cycle that took `length` and ended at `end` (`steady_end` on the steady
  // clock).
  void count_cycle(std::chrono::nanoseconds length, std::chrono::system_clock::time_point end,
                   std::chrono::steady_clock::time_point steady_end);
  // One marketplace request of `kind` that ended as `outcome` with `body_bytes` of body.
  void count_market_request(MarketRequestKind kind, MarketRequestOutcome outcome,
                            std::size_t body_bytes);
  // One write of the accounts file of `bytes` that took `length`.
  void count_file_write(bool ok, std::size_t bytes, std::chrono::nanoseconds length);

  [[nodiscard]] std::uint64_t market_request_count(MarketRequestKind kind,
                                                   MarketRequestOutcome outcome) const;
};

// The counters of this process. Never destroyed: detached refresh threads count into them
// while the process ends.
[[nodiscard]] ProcessMetrics& process_metrics();

}  // namespace bidwatch
