#include "alerts/clock_time.hpp"

#include <ctime>

namespace bidwatch {
namespace {

constexpr std::int64_t k_seconds_a_day = std::int64_t{24} * 60 * 60;

std::tm local_parts(std::int64_t unix_seconds) {
  const auto time = static_cast<std::time_t>(unix_seconds);
  std::tm parts{};
  localtime_r(&time, &parts);
  return parts;
}

// The moment of `time` on the local day of `parts`, `days_later` days on; mktime sorts out
// daylight saving time and the ends of months.
std::int64_t moment_on(std::tm parts, ClockTime time, int days_later) {
  parts.tm_mday += days_later;
  parts.tm_hour = time.minutes / 60;
  parts.tm_min = time.minutes % 60;
  parts.tm_sec = 0;
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&parts));
}

std::string two_digits(int value) { return (value < 10 ? "0" : "") + std::to_string(value); }

}  // namespace

std::optional<ClockTime> parse_clock_time(std::string_view text) {
  const auto digit = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '9'; };
  if (text.size() != 5 || text[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) {
    return std::nullopt;
  }
  const int hours = (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[3] - '0') * 10 + (text[4] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return ClockTime{hours * 60 + minutes};
}

ClockTime local_clock_time(std::int64_t unix_seconds) {
  const std::tm parts = local_parts(unix_seconds);
  return {parts.tm_hour * 60 + parts.tm_min};
}

std::string local_day(std::int64_t unix_seconds) {
  const std::tm parts = local_parts(unix_seconds);
  return std::to_string(parts.tm_year + 1900) + "-" + two_digits(parts.tm_mon + 1) + "-" +
         two_digits(parts.tm_mday);
}

std::int64_t next_local_moment(ClockTime time, std::int64_t unix_seconds) {
  const std::tm today = local_parts(unix_seconds);
  // Two days on at most: a day that is 23 or 25 hours long moves the moment by one hour.
  for (int days = 0; days <= 2; ++days) {
    const std::int64_t moment = moment_on(today, time, days);
    if (moment > unix_seconds) return moment;
  }
  return unix_seconds + k_seconds_a_day;
}

}  // namespace bidwatch
