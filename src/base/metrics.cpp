/*
 * Updates the process-wide counters that any thread may report events to. Each count_ method
 * records one finished event: totals grow by fetch_add, so concurrent events are not lost, while
 * the last_ fields are overwritten by whichever call stores later. The methods take no lock and
 * need no order among themselves.
 */
#include "base/metrics.hpp"

#include "base/no_destructor.hpp"

namespace bidwatch {
namespace {

constexpr auto k_relaxed = std::memory_order_relaxed;

NoDestructor<ProcessMetrics> g_metrics;

// The enumerators number from 0 and index market_requests directly: auction and failed give
// [1][2]. A new enumerator needs its k_market_request_ count raised too, or the index runs past
// the array.
std::size_t index(MarketRequestKind kind) { return static_cast<std::size_t>(kind); }
std::size_t index(MarketRequestOutcome outcome) { return static_cast<std::size_t>(outcome); }

}  // namespace

void ProcessMetrics::count_cycle(std::chrono::nanoseconds length,
                                 std::chrono::system_clock::time_point end,
                                 std::chrono::steady_clock::time_point steady_end) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  update_cycles.fetch_add(1, k_relaxed);
  last_cycle_nanoseconds.store(length.count(), k_relaxed);
  last_cycle_end_unix_milliseconds.store(
      duration_cast<milliseconds>(end.time_since_epoch()).count(), k_relaxed);
  // Kept besides the wall-clock end because steady time does not jump when the system clock is
  // set.
  last_cycle_end_steady_nanoseconds.store(
      duration_cast<nanoseconds>(steady_end.time_since_epoch()).count(), k_relaxed);
}

void ProcessMetrics::count_market_request(MarketRequestKind kind, MarketRequestOutcome outcome,
                                          std::size_t body_bytes) {
  market_requests[index(kind)][index(outcome)].fetch_add(1, k_relaxed);
  // Added whatever the outcome, so bytes of unsuccessful requests count too.
  market_body_bytes.fetch_add(body_bytes, k_relaxed);
}

void ProcessMetrics::count_file_write(bool ok, std::size_t bytes, std::chrono::nanoseconds length) {
  file_writes.fetch_add(1, k_relaxed);
  // Failures are also in file_writes, so successes are the difference.
  if (!ok) file_write_failures.fetch_add(1, k_relaxed);
  last_file_write_nanoseconds.store(length.count(), k_relaxed);
  last_file_write_bytes.store(bytes, k_relaxed);
  last_file_write_failed.store(!ok, k_relaxed);
}

std::uint64_t ProcessMetrics::market_request_count(MarketRequestKind kind,
                                                   MarketRequestOutcome outcome) const {
  return market_requests[index(kind)][index(outcome)].load(k_relaxed);
}

ProcessMetrics& process_metrics() { return *g_metrics; }

}  // namespace bidwatch
