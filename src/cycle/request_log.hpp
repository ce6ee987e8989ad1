#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace bidwatch {

// The update cycle's requests made so far: of the last hour and day, and by host.
struct RequestTotals {
  std::uint64_t last_hour = 0;
  std::uint64_t last_day = 0;
  std::int64_t counting_since = 0;                             // Unix seconds: the log's start
  std::vector<std::pair<std::string, std::uint64_t>> by_host;  // since the start, by host

  bool operator==(const RequestTotals&) const = default;
};

// Counts requests by minute over the last day and by host since the start. Thread-safe.
class RequestLog {
 public:
  explicit RequestLog(std::int64_t started);

  void count(const std::string& host, std::int64_t now);
  [[nodiscard]] RequestTotals totals(std::int64_t now) const;

 private:
  struct Minute {
    std::int64_t at = -1;  // Unix minute
    std::uint64_t count = 0;
  };
  static constexpr std::size_t k_minutes_a_day = 24 * 60;

  const std::int64_t started_;
  mutable std::mutex mutex_;
  std::vector<Minute> minutes_ = std::vector<Minute>(k_minutes_a_day);  // guarded by mutex_
  std::unordered_map<std::string, std::uint64_t> by_host_;              // guarded by mutex_
};

}  // namespace bidwatch
