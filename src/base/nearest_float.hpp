#pragma once

#include <optional>
#include <string_view>

namespace bidwatch {

// The 32-bit float nearest to a decimal number ("-12.5", "1e3", "0.1"): an optional minus
// sign, digits with at most one point, an optional exponent. A value too small for a float
// gives zero with its sign; no value when the text is no such number or too large a value.
[[nodiscard]] std::optional<float> nearest_float(std::string_view decimal);

}  // namespace bidwatch
