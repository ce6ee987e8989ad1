#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/unix_clock.hpp"
#include "scrape/page_answer.hpp"

namespace bidwatch {

// Why no request goes to a host for now.
enum class WaitReason {
  asked_to_wait,  // a 429 or 503 answer
  refused,        // two refusals in a row: 403, or a challenge page
};

// The name of `reason` in the routes and metrics: "asked_to_wait", "refused".
[[nodiscard]] std::string_view wait_reason_name(WaitReason reason);

// A host that is not asked until `until` (Unix seconds).
struct HostWait {
  std::string host;  // the origin, "https://marktplatz.example"
  std::int64_t until = 0;
  WaitReason reason = WaitReason::asked_to_wait;
  long status = 0;  // the status of the answer that began the wait; 200 for a challenge page

  bool operator==(const HostWait&) const = default;
};

// The origin of `url` as HostWait names it: scheme, "://", host, and ":port" unless it is the
// scheme's default; empty for an address that is not absolute http or https.
[[nodiscard]] std::string host_of(const std::string& url);

// The seconds that a Retry-After value asks for at `now`: delta-seconds, or an HTTP date
// (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT") from which `now` is taken (0 once passed).
// No value for anything else.
[[nodiscard]] std::optional<std::int64_t> retry_after_seconds(std::string_view value,
                                                              std::int64_t now);

// The longest wait a Retry-After is obeyed for.
inline constexpr std::int64_t k_longest_retry_after = 6 * 60 * 60;
// The wait without a Retry-After, doubled at each wait in a row up to the longest.
inline constexpr std::int64_t k_first_back_off = 60;
inline constexpr std::int64_t k_longest_back_off = 60 * 60;

// Which hosts of the marketplace asked to be left alone, and until when. A 429 or 503
// stops every request to its host until its Retry-After (at most 6 hours) or, without one,
// for a minute, doubled for each wait in a row up to an hour; a 403 or a challenge page
// does the same from the second refusal in a row on. The first ordinary answer after a wait
// ends the doubling. Answers to requests that were already under way when a wait began do
// not lengthen it: only the first of a burst counts. One line when a wait begins, one when
// the host answers normally again. Thread-safe.
class HostPauses {
 public:
  explicit HostPauses(UnixClock now = system_unix_seconds);

  // Leave to ask `url` now: none while its host waits.
  struct Ticket {
    std::string host;
    std::uint64_t epoch = 0;
  };
  [[nodiscard]] std::optional<Ticket> admit(const std::string& url);

  // How the host answered the request that `ticket` let through.
  void heard(const Ticket& ticket, const PageAnswer& answer);

  // The hosts waited for now, by host.
  [[nodiscard]] std::vector<HostWait> waits() const;
  // The wait of the host of `url`, when it waits now.
  [[nodiscard]] std::optional<HostWait> wait_for(const std::string& url) const;

 private:
  struct HostState {
    std::int64_t until = 0;  // no request before this moment
    std::int64_t next_back_off = k_first_back_off;
    int refusals_in_row = 0;
    std::uint64_t epoch = 0;  // one more at each wait begun
    bool waited = false;      // a wait began and no ordinary answer came since
    WaitReason reason = WaitReason::asked_to_wait;
    long status = 0;
  };

  void begin_wait(const std::string& host, HostState& state, std::int64_t length, WaitReason reason,
                  long status, std::int64_t now);

  const UnixClock now_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, HostState> hosts_;  // guarded by mutex_
};

}  // namespace bidwatch
