#include "base/nearest_float.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace bidwatch {
namespace {

// The power of ten of the number's first non-zero digit (2 for "123.4", -2 for "0.05"),
// or no value for zero. Exponents are clamped: only the sign of the result matters here.
std::optional<std::int64_t> decimal_magnitude(std::string_view text) {
  std::size_t pos = text.starts_with('-') ? 1 : 0;
  std::int64_t digits_before_point = 0;
  std::optional<std::int64_t> first_nonzero;  // position of the first non-zero digit
  std::int64_t index = 0;
  bool after_point = false;
  for (; pos < text.size() && text[pos] != 'e' && text[pos] != 'E'; ++pos) {
    if (text[pos] == '.') {
      after_point = true;
      continue;
    }
    if (!after_point) ++digits_before_point;
    if (text[pos] != '0' && !first_nonzero) first_nonzero = index;
    ++index;
  }
  if (!first_nonzero) return std::nullopt;
  std::int64_t exponent = 0;
  if (pos < text.size()) {
    ++pos;
    bool negative = pos < text.size() && text[pos] == '-';
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) ++pos;
    for (; pos < text.size(); ++pos) {
      exponent = std::min<std::int64_t>(exponent * 10 + (text[pos] - '0'), 1'000'000'000);
    }
    if (negative) exponent = -exponent;
  }
  return digits_before_point - 1 - *first_nonzero + exponent;
}

}  // namespace

std::optional<float> nearest_float(std::string_view decimal) {
  float value = 0.0f;
  const char* end = decimal.data() + decimal.size();
  auto [stop, error] = std::from_chars(decimal.data(), end, value);
  if (stop != end) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    // Out of range is either side: below the smallest float the nearest one is zero.
    auto magnitude = decimal_magnitude(decimal);
    if (!magnitude || *magnitude >= 0) return std::nullopt;
    return decimal.starts_with('-') ? -0.0f : 0.0f;
  }
  if (error != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace bidwatch
