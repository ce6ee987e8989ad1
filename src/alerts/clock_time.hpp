#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bidwatch {

// Times of day as a channel's members write them ("HH:MM", 00:00 to 23:59) and the moments
// they stand for in the service's time zone: the process's local time (TZ), daylight saving
// time included.

// Minutes since midnight of a time of day.
struct ClockTime {
  int minutes = 0;  // 0 .. 1439

  bool operator==(const ClockTime&) const = default;
};

// The time of day `text` writes as "HH:MM"; none for anything else.
[[nodiscard]] std::optional<ClockTime> parse_clock_time(std::string_view text);

// The local time of day at `unix_seconds`.
[[nodiscard]] ClockTime local_clock_time(std::int64_t unix_seconds);

// The local date at `unix_seconds` as "YYYY-MM-DD".
[[nodiscard]] std::string local_day(std::int64_t unix_seconds);

// The first moment after `unix_seconds` whose local time of day is `time`. A time the switch
// to summer time leaves out (02:30) comes an hour later by the clock (03:30).
[[nodiscard]] std::int64_t next_local_moment(ClockTime time, std::int64_t unix_seconds);

}  // namespace bidwatch
