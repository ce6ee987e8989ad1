#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace bidwatch {

// Counts of events in the seconds of the last minute, by Unix second.
class MinuteWindow {
 public:
  void add(std::int64_t now);
  // The events of the 60 seconds up to and including `now`.
  [[nodiscard]] std::size_t count(std::int64_t now) const;

 private:
  struct Second {
    std::int64_t at = -1;
    std::size_t count = 0;
  };
  std::array<Second, 60> seconds_{};
};

// What the budget did, for the routes and the metrics.
struct BudgetState {
  std::size_t per_minute = 0;        // 0: no budget
  std::size_t used_last_minute = 0;  // requests in the last 60 s
  std::size_t planned = 0;           // requests the last cycle's plan allowed
  std::size_t wanted = 0;            // requests the last cycle's plan was asked for
  std::uint64_t deferred = 0;        // requests refused, left for a later cycle, since start

  bool operator==(const BudgetState&) const = default;
};

// A ceiling on the requests of the update cycle: at most `per_minute` in any 60 seconds. Each
// cycle is planned at its start from the pages it wants, most urgent first: they get the
// requests the budget allows for the time since the last plan (a cycle 30 s after the last
// gets half a minute's), and the rest waits for a later cycle. A page the plan did not know
// (an auction first listed in this cycle) takes what the plan left over. Thread-safe.
class RequestBudget {
 public:
  explicit RequestBudget(std::size_t per_minute);

  // Plans the cycle starting at `now`: `wanted` holds an address once for each request the
  // cycle would make to it, in order of urgency.
  void plan(const std::vector<std::string_view>& wanted, std::int64_t now);

  // Whether a request for `url` may go out at `now`; when it may, it is counted as made.
  [[nodiscard]] bool take(const std::string& url, std::int64_t now);

  [[nodiscard]] BudgetState state(std::int64_t now) const;

 private:
  const std::size_t per_minute_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::uint32_t> granted_;  // guarded by mutex_
  std::size_t spare_ = 0;                                   // guarded by mutex_
  std::int64_t last_plan_ = 0;                              // guarded by mutex_; 0: none yet
  MinuteWindow window_;                                     // guarded by mutex_
  std::size_t planned_ = 0;                                 // guarded by mutex_
  std::size_t wanted_ = 0;                                  // guarded by mutex_
  std::uint64_t deferred_ = 0;                              // guarded by mutex_
};

}  // namespace bidwatch
