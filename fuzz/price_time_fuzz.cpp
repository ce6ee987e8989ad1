// The price and remaining-time readers on any text: what they read is in range, a price
// does not change with a " EUR" put after it, and a duration written twice reads as twice
// the duration.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "property.hpp"
#include "scrape/duration_text.hpp"
#include "scrape/price_time.hpp"

namespace bidwatch {
namespace {

constexpr std::int32_t k_nanos_per_second = 1'000'000'000;

void check_price(std::string_view text) {
  const std::optional<float> price = parse_price(text);
  if (price) check_property(std::isfinite(*price), "a price is finite", text);
  std::string with_unit(text);
  with_unit += " EUR";
  check_property(parse_price(with_unit) == price, "\" EUR\" after a price changes nothing", text);
}

void check_in_range(const Duration& d, std::string_view text) {
  check_property(d.seconds >= 0 && d.nanos >= 0 && d.nanos < k_nanos_per_second,
                 "a duration is in range", text);
}

// Twice `d`, or no value when that passes 2^63 - 1 seconds.
std::optional<Duration> doubled(const Duration& d) {
  const std::int32_t carry = d.nanos >= k_nanos_per_second / 2 ? 1 : 0;
  std::int64_t seconds = 0;
  if (__builtin_mul_overflow(d.seconds, 2, &seconds) ||
      __builtin_add_overflow(seconds, carry, &seconds)) {
    return std::nullopt;
  }
  return Duration{seconds, 2 * d.nanos - carry * k_nanos_per_second};
}

void check_duration(std::string_view text) {
  const std::optional<Duration> d = parse_duration(text);
  if (!d) return;
  check_in_range(*d, text);
  std::string twice(text);
  twice += ' ';
  twice += text;
  check_property(parse_duration(twice) == doubled(*d), "a duration written twice sums", text);
}

}  // namespace
}  // namespace bidwatch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bidwatch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_price(text);
  check_duration(text);
  if (const auto remaining = parse_remaining(text)) check_in_range(*remaining, text);
  return 0;
}
