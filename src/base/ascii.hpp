#pragma once

#include <string_view>

namespace bidwatch {

// The hex digits in capitals, indexed by their value: k_upper_hex_digits[byte >> 4].
inline constexpr std::string_view k_upper_hex_digits = "0123456789ABCDEF";
// The same in small letters, as JSON's \u escapes are written.
inline constexpr std::string_view k_lower_hex_digits = "0123456789abcdef";

// The value (0..15) of a hex digit of either case; -1 for any other character.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `c` in lower case when it is an ASCII capital, otherwise `c` itself; unlike std::tolower
// it does not depend on the locale.
[[nodiscard]] constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace bidwatch
