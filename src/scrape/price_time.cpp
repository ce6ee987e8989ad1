/*
 * Reads the price and remaining-time texts of an auction and turns the latter into an end moment
 * with a calendar link. Both readers first rewrite the text into a plain form and then parse that.
 * end_time_fields() joins the steps: text to duration, duration plus clock to Unix time, Unix time
 * plus UTC offset to a local minute stamp, stamp to link. A failure at one step ends the chain
 * with no value.
 */
#include "scrape/price_time.hpp"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>

#include "base/nearest_float.hpp"
#include "net/form_urlencoded.hpp"

namespace bidwatch {
namespace {

constexpr std::int64_t k_seconds_per_day = 86'400;

// Replaces every `from` by `to` in one pass; what the replacement forms is left alone.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size() + to.size() * 4);
  std::size_t pos = 0;
  // `from` must not be empty: an empty one is found at `pos` again each time and the loop would
  // not end.
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos;
       pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view s, std::size_t pos) {
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  return pos;
}

// An optional sign, digits with at most one point (at least one digit), an optional
// exponent: nothing before or after it.
bool is_decimal_number(std::string_view s) {
  std::size_t pos = 0;
  if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
  const std::size_t int_end = skip_digits(s, pos);
  std::size_t digits = int_end - pos;
  pos = int_end;
  if (pos < s.size() && s[pos] == '.') {
    const std::size_t frac_end = skip_digits(s, pos + 1);
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." alone
    // fails below.
    digits += frac_end - pos - 1;
    pos = frac_end;
  }
  if (digits == 0) return false;
  if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
    ++pos;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) ++pos;
    const std::size_t exp_end = skip_digits(s, pos);
    if (exp_end == pos) return false;
    pos = exp_end;
  }
  return pos == s.size();
}

std::optional<float> read_float(std::string_view s) {
  if (!is_decimal_number(s)) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);  // from_chars takes no plus sign
  return nearest_float(s);
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The proleptic Gregorian date of a day count since 1970-01-01 (H. Hinnant's algorithm).
CivilDate civil_from_days(std::int64_t days) {
  // Moves day 0 to 1 March of year 0, so that a leap day ends its year. Day 0 of 1970 becomes
  // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, which gives day 1, month 1 and year 369 +
  // 1600 + 1 = 1970.
  days += 719'468;
  // Negative counts are lowered first because the division truncates; `doe` then stays within 0 to
  // 146096.
  const std::int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const auto doe = static_cast<unsigned>(days - era * 146'097);
  const unsigned yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Integer division truncates towards zero, which would put times before 1970 on the wrong day: -1
// / 86400 is 0, here it is -1, which leaves second 86399 of 31 December 1969.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// `value` in exactly `width` decimal digits, with leading zeros.
void append_digits(std::string& out, unsigned value, std::size_t width) {
  char text[10];
  for (std::size_t i = width; i > 0; --i, value /= 10)
    text[i - 1] = static_cast<char>('0' + value % 10);
  out.append(text, width);
}

// "%Y%m%dT%H%M00" of a local wall-clock time given as seconds since 1970 (local).
std::optional<std::string> minute_stamp(std::int64_t local_seconds) {
  const std::int64_t days = floor_div(local_seconds, k_seconds_per_day);
  const std::int64_t second_of_day = local_seconds - days * k_seconds_per_day;
  const CivilDate date = civil_from_days(days);
  // Checked before the cast to unsigned, and because append_digits() would cut off a fifth digit.
  if (date.year < 0 || date.year > 9999) return std::nullopt;
  std::string stamp;
  stamp.reserve(15);
  append_digits(stamp, static_cast<unsigned>(date.year), 4);
  append_digits(stamp, date.month, 2);
  append_digits(stamp, date.day, 2);
  stamp += 'T';
  append_digits(stamp, static_cast<unsigned>(second_of_day / 3600), 2);
  append_digits(stamp, static_cast<unsigned>(second_of_day % 3600 / 60), 2);
  stamp += "00";
  return stamp;
}

// Whether `d` fits a signed 64-bit count of milliseconds.
bool fits_milliseconds(const Duration& d) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  // Compares without multiplying, which could overflow. The largest count splits into
  // 9223372036854775 s and 807 ms, so the nanoseconds decide only at exactly that second.
  if (d.seconds != max / 1000) return d.seconds < max / 1000;
  return d.nanos / 1'000'000 <= max % 1000;
}

}  // namespace

std::optional<float> parse_price(std::string_view text) {
  std::string cleaned;
  cleaned.reserve(text.size());
  for (const char c : text) {
    // Done before " EUR" is searched, so a line feed between the blank and "EUR" does not hide it.
    // "1.234,56 EUR" becomes "1234.56 EUR", then "1234.56". A second comma gives a second point,
    // which is refused.
    if (c == '\n' || c == '\t' || c == '.') continue;
    cleaned += c == ',' ? '.' : c;
  }
  return read_float(replace_all(cleaned, " EUR", ""));
}

std::optional<Duration> parse_remaining(std::string_view text) {
  // "3 Tage 04:12" becomes "3 Tage 04 hours 12", then "3 days 04 hours 12" and at last "3 days 04
  // hours 12 minutes".
  std::string reading = replace_all(text, ":", " hours ");
  reading = replace_all(reading, "Tage", "days");
  reading += " minutes";
  return parse_duration(reading);
}

std::optional<std::string> calendar_link(const EndMoment& end, std::string_view desc,
                                         std::string_view calendar_base) {
  std::int64_t local = 0;
  if (__builtin_add_overflow(end.unix_seconds, end.utc_offset.count(), &local)) {
    return std::nullopt;
  }
  const auto stamp = minute_stamp(local);
  if (!stamp) return std::nullopt;
  const std::string text = form_urlencode(desc);
  std::string link;
  link.reserve(calendar_base.size() + 100 + text.size());
  link.append(calendar_base);
  link.append("/calendar/event?action=TEMPLATE&dates=");
  link.append(*stamp).append(1, '/').append(*stamp);
  link.append("&text=").append(text);
  link.append("&location=&details=");
  return link;
}

std::optional<EndTimeFields> end_time_fields(std::string_view remaining_text, std::string_view desc,
                                             std::chrono::system_clock::time_point now,
                                             std::chrono::seconds utc_offset,
                                             std::string_view calendar_base) {
  using namespace std::chrono;
  const auto d = parse_remaining(remaining_text);
  if (!d || !fits_milliseconds(*d)) return std::nullopt;
  const auto since_epoch = duration_cast<nanoseconds>(now.time_since_epoch());
  const auto now_seconds = floor<seconds>(since_epoch);
  // floor() keeps the clock's fraction non-negative even before 1970. The two fractions can pass
  // one second: 100.7 s plus 5.4 s gives 100 + 5 and 1100000000 ns, of which one second is
  // carried, so `end` is 106.
  const std::int64_t nanos = (since_epoch - now_seconds).count() + d->nanos;
  std::int64_t end = 0;
  if (__builtin_add_overflow(now_seconds.count(), d->seconds, &end) ||
      __builtin_add_overflow(end, nanos / 1'000'000'000, &end)) {
    return std::nullopt;
  }
  auto gcal = calendar_link(EndMoment{end, utc_offset}, desc, calendar_base);
  if (!gcal) return std::nullopt;
  // `remaining` leaves the carried second out, so it can be one less than `end` minus the current
  // whole second.
  return EndTimeFields{d->seconds, end, std::move(*gcal)};
}

std::optional<EndTimeFields> end_time_fields(std::string_view remaining_text, std::string_view desc,
                                             std::string_view calendar_base) {
  const ClockReading clock = read_system_clock();
  return end_time_fields(remaining_text, desc, clock.now, clock.utc_offset, calendar_base);
}

ClockReading read_system_clock() {
  // One reading serves both, so the offset fits the moment even around a clock change.
  const auto now = std::chrono::system_clock::now();
  return ClockReading{now, local_utc_offset(now)};
}

std::chrono::seconds local_utc_offset(std::chrono::system_clock::time_point moment) {
  const std::time_t t = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  // A moment that cannot be converted counts as UTC.
  if (localtime_r(&t, &local) == nullptr) return std::chrono::seconds{0};
  return std::chrono::seconds{local.tm_gmtoff};
}

}  // namespace bidwatch
