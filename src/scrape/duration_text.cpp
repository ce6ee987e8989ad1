#include "scrape/duration_text.hpp"

#include <limits>
#include <utility>

#include "base/utf8.hpp"

namespace bidwatch {
namespace {

__extension__ using Nanos = unsigned __int128;

constexpr std::uint64_t k_nanos_per_second = 1'000'000'000;
// The largest sum kept: 2^63 - 1 seconds and a little, so the check below is exact.
constexpr Nanos k_limit =
    static_cast<Nanos>(std::numeric_limits<std::int64_t>::max()) * k_nanos_per_second +
    (k_nanos_per_second - 1);

struct Unit {
  std::string_view word;
  std::uint64_t nanos;
};

constexpr std::uint64_t k_second = k_nanos_per_second;
constexpr Unit k_units[] = {
    {"ns", 1},
    {"nsec", 1},
    {"nanosecond", 1},
    {"nanoseconds", 1},
    {"us", 1'000},
    {"usec", 1'000},
    {"microsecond", 1'000},
    {"microseconds", 1'000},
    {"ms", 1'000'000},
    {"msec", 1'000'000},
    {"millisecond", 1'000'000},
    {"milliseconds", 1'000'000},
    {"s", k_second},
    {"sec", k_second},
    {"secs", k_second},
    {"second", k_second},
    {"seconds", k_second},
    {"m", 60 * k_second},
    {"min", 60 * k_second},
    {"mins", 60 * k_second},
    {"minute", 60 * k_second},
    {"minutes", 60 * k_second},
    {"h", 3'600 * k_second},
    {"hr", 3'600 * k_second},
    {"hrs", 3'600 * k_second},
    {"hour", 3'600 * k_second},
    {"hours", 3'600 * k_second},
    {"d", 86'400 * k_second},
    {"day", 86'400 * k_second},
    {"days", 86'400 * k_second},
    {"w", 604'800 * k_second},
    {"week", 604'800 * k_second},
    {"weeks", 604'800 * k_second},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Spaces, punctuation and symbols beyond ASCII (a no-break space from "&nbsp;", a thin
// space, a dash) separate like blanks; every other character beyond ASCII is a letter, so
// that "Tag" and "Stündchen" stay whole words.
bool separates(char32_t cp) {
  return (cp >= 0xA0 && cp <= 0xBF) || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x206F) ||
         cp == 0x3000 || cp == 0xFEFF;
}

// The length of the letter at `pos`, or 0 when there is none.
std::size_t letter_length(std::string_view text, std::size_t pos) {
  if (is_ascii_letter(text[pos])) return 1;
  if (static_cast<unsigned char>(text[pos]) < 0x80) return 0;
  const Utf8Char c = decode_utf8(text, pos);
  return separates(c.code_point) ? 0 : c.length;
}

// Where a full stop stands: before a number it would be a fraction without a whole part,
// after one (its fraction already read) it only separates the number from its unit.
enum class FullStop { refused, separates };

// The length of the separator at `pos`, or 0 when a digit, a letter or a refused full stop
// stands there.
std::size_t separator_length(std::string_view text, std::size_t pos, FullStop full_stop) {
  char c = text[pos];
  if (is_digit(c) || letter_length(text, pos) > 0) return 0;
  if (c == '.') return full_stop == FullStop::separates ? 1 : 0;
  return static_cast<unsigned char>(c) < 0x80 ? 1 : decode_utf8(text, pos).length;
}

std::size_t skip_separators(std::string_view text, std::size_t pos,
                            FullStop full_stop = FullStop::refused) {
  while (pos < text.size()) {
    std::size_t n = separator_length(text, pos, full_stop);
    if (n == 0) break;
    pos += n;
  }
  return pos;
}

std::optional<std::uint64_t> unit_nanos(std::string_view word) {
  for (const auto& unit : k_units) {
    if (unit.word == word) return unit.nanos;
  }
  return std::nullopt;
}

// A number as a whole part and up to nine fraction digits, scaled to nanoseconds-units:
// value = whole + fraction / 10^9.
struct Number {
  Nanos whole = 0;
  std::uint64_t fraction = 0;
};

std::optional<Number> read_number(std::string_view text, std::size_t& pos) {
  Number number;
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) {
    number.whole = number.whole * 10 + static_cast<unsigned>(text[pos] - '0');
    if (number.whole > k_limit) return std::nullopt;
    ++pos;
  }
  if (pos == start) return std::nullopt;
  if (pos + 1 < text.size() && text[pos] == '.' && is_digit(text[pos + 1])) {
    ++pos;
    std::uint64_t scale = k_nanos_per_second / 10;
    for (; pos < text.size() && is_digit(text[pos]); ++pos, scale /= 10) {
      number.fraction += static_cast<std::uint64_t>(text[pos] - '0') * scale;
    }
  }
  return number;
}

}  // namespace

std::optional<Duration> parse_duration(std::string_view text) {
  Nanos total = 0;
  bool any = false;
  std::size_t pos = 0;
  for (;;) {
    pos = skip_separators(text, pos);
    if (pos == text.size()) break;
    const auto number = read_number(text, pos);
    if (!number) return std::nullopt;  // a word or a stray full stop where a number belongs
    pos = skip_separators(text, pos, FullStop::separates);
    const std::size_t word_start = pos;
    for (std::size_t n; pos < text.size() && (n = letter_length(text, pos)) > 0;) pos += n;
    const auto unit = unit_nanos(text.substr(word_start, pos - word_start));
    if (!unit) return std::nullopt;  // no unit, or a word that is none
    if (number->whole > k_limit / *unit) return std::nullopt;
    total +=
        number->whole * *unit + static_cast<Nanos>(number->fraction) * *unit / k_nanos_per_second;
    if (total > k_limit) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  return Duration{static_cast<std::int64_t>(total / k_nanos_per_second),
                  static_cast<std::int32_t>(total % k_nanos_per_second)};
}

}  // namespace bidwatch
