#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bidwatch {

// A non-negative span of time: whole seconds and the nanoseconds beyond them.
struct Duration {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;  // 0 to 999,999,999

  bool operator==(const Duration&) const = default;
};

// Reads a sum of number-unit terms such as "3 days 04 hours 12 minutes" or "1.5h 30s".
// Numbers are decimal, with leading zeros and an optional fraction ("1.5", a digit on both
// sides of the point); anything but letters and digits may stand between a number and its
// unit ("45. minutes"), anything but letters, digits and full stops between terms.
// Units, with exact case: ns nsec nanosecond(s); us usec microsecond(s); ms msec
// millisecond(s); s sec secs second(s); m min mins minute(s); h hr hrs hour(s);
// d day(s); w week(s).
// No value when the text holds no number, a number lacks a unit, a word is no unit (a
// word before the first number included), or the sum passes 2^63 - 1 seconds.
[[nodiscard]] std::optional<Duration> parse_duration(std::string_view text);

}  // namespace bidwatch
