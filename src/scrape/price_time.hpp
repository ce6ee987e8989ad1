#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "scrape/duration_text.hpp"

namespace bidwatch {

// A marketplace price text ("1.234,56 EUR") as euros. Line feeds and tabs go, every "." is
// a thousands mark, "," the decimal point, " EUR" is dropped; what remains must be exactly
// a decimal number (sign, digits, one point, exponent) within float's finite range.
// No value otherwise (blanks, no-break spaces, letters, "inf" and "nan" included).
[[nodiscard]] std::optional<float> parse_price(std::string_view text);

// A remaining-time text ("3 Tage 04:12") as a duration: every ":" marks hours, "Tage"
// days, and the last number counts minutes. No value when it cannot be read; the
// singular "Tag" is not read.
[[nodiscard]] std::optional<Duration> parse_remaining(std::string_view text);

// An end moment: Unix time, and the local UTC offset in force when it was computed.
struct EndMoment {
  std::int64_t unix_seconds = 0;
  std::chrono::seconds utc_offset{0};
};

struct EndTimeFields {
  std::int64_t remaining = 0;  // whole seconds left
  std::int64_t timestamp = 0;  // end moment, Unix time
  std::string gcal;            // calendar link for the end moment

  bool operator==(const EndTimeFields&) const = default;
};

// The timing fields of an auction from its remaining-time text and description, counted
// from the system clock and the local UTC offset now, the link on `calendar_base`. No value
// when the text cannot be read or the end moment lies beyond the year 9999.
[[nodiscard]] std::optional<EndTimeFields> end_time_fields(std::string_view remaining_text,
                                                           std::string_view desc,
                                                           std::string_view calendar_base);
// The same from a given moment and offset.
[[nodiscard]] std::optional<EndTimeFields> end_time_fields(
    std::string_view remaining_text, std::string_view desc,
    std::chrono::system_clock::time_point now, std::chrono::seconds utc_offset,
    std::string_view calendar_base);

// The event-template link of the web calendar at `calendar_base` for an end moment, shown
// in local wall-clock time (the moment's own offset) to the minute, the description
// form-urlencoded. No value for a local date outside the years 0 to 9999.
[[nodiscard]] std::optional<std::string> calendar_link(const EndMoment& end, std::string_view desc,
                                                       std::string_view calendar_base);

// A reading of the wall clock: the moment and the local UTC offset in force at it.
struct ClockReading {
  std::chrono::system_clock::time_point now;
  std::chrono::seconds utc_offset{0};
};
using WallClock = std::function<ClockReading()>;

// The system clock and the machine's local UTC offset now (thread-safe).
[[nodiscard]] ClockReading read_system_clock();

// The machine's local UTC offset at `moment` (thread-safe).
[[nodiscard]] std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point moment);

}  // namespace bidwatch
