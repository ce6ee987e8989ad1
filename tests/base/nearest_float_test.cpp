/*
 * Pins down how decimal text becomes the nearest float, and which text gives no value.
 * nearest_float is fed tables of cases: malformed text and numbers beyond the float range give
 * nullopt, while numbers too small for a float give zero. The later tests probe the range further,
 * with long runs of digits and with the sign of a zero result.
 */
#include "base/nearest_float.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace bidwatch {
namespace {

TEST(NearestFloatTest, ReadsDecimalNumbers) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<float> value;
  };
  constexpr float max = std::numeric_limits<float>::max();
  constexpr float smallest = std::numeric_limits<float>::denorm_min();
  // Several cases sit close to the limits. 3.40282356e38 is just under the midpoint between the
  // largest float, about 3.40282347e38, and 2^128, so it rounds down. The smallest float is about
  // 1.4e-45: 1e-45 is more than half of it and rounds up, 1e-46 is less and becomes zero. Leading
  // zeros count as well: 0.000001e45 is 1e39, too large.
  const Case cases[] = {
      {"integer", "12", 12.0f},
      {"negative fraction", "-12.5", -12.5f},
      {"exponent", "1e3", 1000.0f},
      {"capital exponent", "2.5E-1", 0.25f},
      {"nearest to a tenth", "0.1", 0.1f},
      {"no whole part", ".5", 0.5f},
      {"no fraction", "5.", 5.0f},
      {"the largest float", "3.4028235e38", max},
      {"rounds down to the largest float", "3.40282356e38", max},
      {"too large", "3.5e38", std::nullopt},
      {"too large by its digits", "1000000000000000000000000000000000000000", std::nullopt},
      {"too large after leading zeros", "0.000001e45", std::nullopt},
      {"too large by a huge exponent", "1e99999999999999999999", std::nullopt},
      {"too large and negative", "-1e39", std::nullopt},
      {"the smallest float", "1.4e-45", smallest},
      {"rounds up to the smallest float", "1e-45", smallest},
      {"too small: zero", "1e-46", 0.0f},
      {"too small by a huge negative exponent", "1e-99999999999999999999", 0.0f},
      {"too small after leading zeros", "0.00001e-42", 0.0f},
      {"too small with digits before the point", "123.4e-50", 0.0f},
      {"zero with a huge exponent", "0e999", 0.0f},
      {"empty", "", std::nullopt},
      {"plus sign", "+1", std::nullopt},
      {"two signs", "--1", std::nullopt},
      {"text after the number", "1.5x", std::nullopt},
      {"blank after the number", "1.5 ", std::nullopt},
      {"blank before the number", " 1.5", std::nullopt},
      {"exponent without digits", "1e", std::nullopt},
      {"point alone", ".", std::nullopt},
      {"infinity", "inf", std::nullopt},
      {"infinity spelled out", "-infinity", std::nullopt},
      {"not a number", "nan", std::nullopt},
      {"hexadecimal", "0x1p3", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_float(c.text), c.value) << c.label;
  }
}

// Out of range is too large or too small by the power of ten of the first non-zero digit,
// however long the digits and whatever the exponent's sign.
TEST(NearestFloatTest, LongDigitsOutOfRangeTellLargeFromSmall) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<float> value;
  };
  const std::string zeros(60, '0');
  // In the last three the exponent alone would mislead. Sixty zeros and a 1 after the point make
  // 1e-61, and e15 brings that to 1e-46, hence zero. A 1 with 1199 zeros is 1e1199, and e-1000
  // leaves 1e199, hence nullopt; with 799 zeros it is 1e-201, hence zero.
  const Case cases[] = {
      {"too large, more digits after the point", "1." + zeros + "1e39", std::nullopt},
      {"too small, zeros after the point, positive exponent", "0." + zeros + "1e15", 0.0f},
      {"too large by 1200 digits, negative exponent", "1" + std::string(1'199, '0') + "e-1000",
       std::nullopt},
      {"too small by 800 digits, negative exponent", "1" + std::string(799, '0') + "e-1000", 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nearest_float(c.text), c.value) << c.label;
    // A minus sign must not change which side of the range a number falls on. Since -0.0f equals
    // 0.0f, this comparison does not see the sign of a zero; TooSmallKeepsTheSign does.
    EXPECT_EQ(nearest_float("-" + c.text), c.value ? std::optional<float>(-*c.value) : std::nullopt)
        << c.label;
  }
}

TEST(NearestFloatTest, TooSmallKeepsTheSign) {
  struct Case {
    std::string text;
    bool negative;
  };
  const Case cases[] = {{"1e-50", false}, {"-1e-50", true}, {"-0.0000001e-40", true}};
  for (const Case& c : cases) {
    const auto value = nearest_float(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(*value, 0.0f) << c.text;
    EXPECT_EQ(std::signbit(*value), c.negative) << c.text;
  }
}

}  // namespace
}  // namespace bidwatch
