/*
 * Covers decoding, validating, repairing and encoding UTF-8. The tests tie the functions together:
 * decode_utf8 and is_valid_utf8 must agree on the same bytes, replace_invalid_utf8 must leave
 * valid text alone, and what append_utf8 writes must decode to the same code point. Invalid input
 * yields U+FFFD and a number of bytes to step over, which decides how many replacement characters
 * a repaired text gets.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bidwatch {
namespace {

TEST(Utf8Test, DecodesOneCharacterOrItsMaximalInvalidSubpart) {
  struct Case {
    const char* label;
    std::string bytes;
    char32_t code_point;
    std::size_t length;
    bool valid;
  };
  // A valid case joins the payload bits: C3 BC is 3 * 64 + 0x3C = 0xFC. In an invalid one the
  // length counts the bytes that could still begin a character: E2 82 before an x gives 2, but
  // after E0 the second byte must be A0 to BF, so E0 80 AF gives 1. Similar limits after ED, F0
  // and F4 keep out surrogates, overlong forms and values above U+10FFFF.
  const Case cases[] = {
      {"ASCII", "a", U'a', 1, true},
      {"NUL", std::string(1, '\0'), 0, 1, true},
      {"two bytes", "\xC3\xBC", U'\u00FC', 2, true},
      {"three bytes", "\xE2\x82\xAC", U'\u20AC', 3, true},
      {"four bytes", "\xF0\x9F\x98\x80", U'\U0001F600', 4, true},
      {"lowest of three bytes", "\xE0\xA0\x80", U'\u0800', 3, true},
      {"below the surrogates", "\xED\x9F\xBF", U'\uD7FF', 3, true},
      {"highest", "\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4, true},
      {"lead EF", "\xEF\xBF\xBF", U'\uFFFF', 3, true},
      {"lead F1", "\xF1\x80\x80\x80", U'\U00040000', 4, true},
      {"followed by more", "\xC3\xBCx", U'\u00FC', 2, true},
      {"lone continuation byte", "\x80", U'\uFFFD', 1, false},
      {"overlong lead C0", "\xC0\xAF", U'\uFFFD', 1, false},
      {"overlong lead C1", "\xC1\xBF", U'\uFFFD', 1, false},
      {"overlong three bytes", "\xE0\x80\xAF", U'\uFFFD', 1, false},
      {"overlong just below U+0800", "\xE0\x9F\xBF", U'\uFFFD', 1, false},
      {"DEL where the second byte belongs", "\xC3\x7F", U'\uFFFD', 1, false},
      {"a lead where the second byte belongs", "\xC3\xC0", U'\uFFFD', 1, false},
      {"DEL where the third byte belongs", "\xE2\x82\x7F", U'\uFFFD', 2, false},
      {"a lead where the third byte belongs", "\xE2\x82\xC0", U'\uFFFD', 2, false},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", U'\uFFFD', 1, false},
      {"surrogate", "\xED\xA0\x80", U'\uFFFD', 1, false},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U'\uFFFD', 1, false},
      {"lead F5", "\xF5\x80\x80\x80", U'\uFFFD', 1, false},
      {"lead FF", "\xFF", U'\uFFFD', 1, false},
      {"cut after the lead", "\xC3", U'\uFFFD', 1, false},
      {"cut after two of four", "\xF0\x9F\x98", U'\uFFFD', 3, false},
      {"ASCII where a continuation belongs", "\xE2\x82x", U'\uFFFD', 2, false},
  };
  for (const Case& c : cases) {
    const Utf8Char got = decode_utf8(c.bytes, 0);
    EXPECT_EQ(got.code_point, c.code_point) << c.label;
    EXPECT_EQ(got.length, c.length) << c.label;
    EXPECT_EQ(got.valid, c.valid) << c.label;
    // The whole text is valid exactly when its first character is, since the case with bytes after
    // a valid character adds a plain ASCII x.
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.label;
  }
}

TEST(Utf8Test, ChecksAndRepairsWholeTexts) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string repaired;  // equal to `bytes` when they are valid
  };
  // The repair goes on after each invalid part. E0 80 AF is stepped over one byte at a time and
  // gives three U+FFFD, while the cut F0 9F is one part of two bytes and gives one.
  const Case cases[] = {
      {"empty", "", ""},
      {"ASCII", "Preis 5 EUR", "Preis 5 EUR"},
      {"mixed", "M\xC3\xBCnze \xE2\x82\xAC", "M\xC3\xBCnze \xE2\x82\xAC"},
      {"invalid byte between ASCII", "a\xFF-b", "a\uFFFD-b"},
      {"overlong, one U+FFFD a byte", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},
      {"surrogate, one U+FFFD a byte", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"cut sequence at the end", "\xF0\x9F\x98\x80\xF0\x9F", "\U0001F600\uFFFD"},
      {"cut sequence before ASCII", "\xE2\x82x", "\uFFFDx"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.bytes == c.repaired) << c.label;
    EXPECT_EQ(replace_invalid_utf8(c.bytes), c.repaired) << c.label;
  }
}

TEST(Utf8Test, EncodesEachLength) {
  struct Case {
    char32_t code_point;
    std::string bytes;
  };
  // The code points include both sides of each change in length: 7F and 80, 07FF and 0800, FFFF
  // and 10000.
  const Case cases[] = {
      {U'\0', std::string(1, '\0')},
      {U'\x7F', "\x7F"},
      {U'\x80', "\xC2\x80"},
      {U'\u00E9', "\xC3\xA9"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u0800', "\xE0\xA0\x80"},
      {U'\uFFFD', "\xEF\xBF\xBD"},
      {U'\uFFFF', "\xEF\xBF\xBF"},
      {U'\U00010000', "\xF0\x90\x80\x80"},
      {U'\U0001F600', "\xF0\x9F\x98\x80"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) {
    // Starting from "x" shows that append_utf8 adds to the text and does not replace it.
    std::string out = "x";
    append_utf8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.bytes) << static_cast<unsigned long>(c.code_point);
    EXPECT_EQ(decode_utf8(c.bytes, 0).code_point, c.code_point)
        << static_cast<unsigned long>(c.code_point);
  }
}

}  // namespace
}  // namespace bidwatch
