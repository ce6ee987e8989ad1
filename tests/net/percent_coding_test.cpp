/*
 * Checks percent decoding and the two escapers against tables of exact expected output. Decoding
 * makes one pass from left to right, keeps a `%` that lacks two hex digits and leaves `+` as it
 * is. percent_decode_utf8 gives no value when the decoded bytes are not valid UTF-8, while
 * percent_decode_latin1 makes one character of each escape. Both escapers leave `%` alone, so text
 * that is already escaped is not escaped twice.
 */
#include "net/percent_coding.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace bidwatch {
namespace {

TEST(PercentCodingTest, DecodesEscapesAndChecksUtf8) {
  struct Case {
    std::string raw;
    std::optional<std::string> decoded;
  };
  // Decoded bytes are not looked at again: `%2541` gives `%41`, not `A`. In `%%41` the first `%`
  // stays and the second starts an escape, which gives `%A`.
  const Case cases[] = {
      {"alice", "alice"},
      {"a+b", "a+b"},
      {"a%20b", "a b"},
      {"a%2Fb", "a/b"},
      {"a%2fb", "a/b"},
      {"J%C3%BCrgen", "J\xC3\xBCrgen"},
      {"50%", "50%"},
      {"%", "%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%4z", "%4z"},
      {"%z4", "%z4"},
      {"a%0Ab", "a\nb"},
      {"a%00b", std::string("a\0b", 3)},
      {"%%41", "%A"},
      {"%2541", "%41"},
      {"%FF", std::nullopt},
      {"%C3", std::nullopt},           // cut sequence
      {"%C0%AF", std::nullopt},        // overlong "/"
      {"%ED%A0%80", std::nullopt},     // surrogate
      {"%F4%90%80%80", std::nullopt},  // above U+10FFFF
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode_utf8(c.raw), c.decoded) << c.raw;
  }
}

TEST(PercentCodingTest, SecondDecodingGivesLatin1Characters) {
  struct Case {
    std::string text;
    std::string address;
  };
  const Case cases[] = {
      {"http://h/a.png", "http://h/a.png"},     {"http%3A%2F%2Fh%2Fa.png", "http://h/a.png"},
      {"http://h/%e9", "http://h/%C3%A9"},  // U+00E9, sent as its UTF-8 bytes
      {"http://h/\xC3\xA9", "http://h/%C3%A9"}, {"http://h/a b+c", "http://h/a%20b+c"},
      {"http://h/100%", "http://h/100%"},       {"http://h/%x1%", "http://h/%x1%"},
      {"http://h/%00", "http://h/%00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_url_bytes(percent_decode_latin1(c.text)), c.address) << c.text;
  }
  // The length 3 is needed, since a std::string made from the bare literal would end at the NUL.
  EXPECT_EQ(percent_decode_latin1("a%00b"), std::string("a\0b", 3));
  EXPECT_EQ(percent_decode_latin1("%0a"), "\n");
}

TEST(PercentCodingTest, AnEscapeCutByTheEndOfTheTextStaysAsItIs) {
  // The views end inside an escape whose digits follow in memory: they are not read.
  const std::string_view text = "a%41%42";
  EXPECT_EQ(percent_decode_utf8(text.substr(0, 3)), "a%4");
  // `a%41%4` has one whole escape, which becomes `A`, and one with a single digit.
  EXPECT_EQ(percent_decode_utf8(text.substr(0, 6)), "aA%4");
  EXPECT_EQ(percent_decode_latin1(text.substr(0, 3)), "a%4");
  EXPECT_EQ(percent_decode_latin1(text.substr(0, 2)), "a%");
}

TEST(PercentCodingTest, EscapesControlsBlanksAndBytesBeyondAscii) {
  struct Case {
    std::string bytes;
    std::string escaped;
  };
  const Case cases[] = {
      {std::string(1, '\0'), "%00"},
      {"\x1F", "%1F"},
      {" ", "%20"},
      {"!", "!"},
      {"~", "~"},
      {"\x7F", "%7F"},
      {"\x80", "%80"},
      {"\xFF", "%FF"},
      {"a/b?c=d#e", "a/b?c=d#e"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_url_bytes(c.bytes), c.escaped) << c.escaped;
  }
}

TEST(PercentCodingTest, EscapesOnlyControlBytesForTheHttpClient) {
  // The 14 bytes are a, NUL, b, 1F, 7F, CR, LF, a blank, c, two for ü and three for `%41`; a
  // changed literal needs a new count. Unlike escape_url_bytes, this one keeps blanks and bytes
  // from 0x80 up.
  EXPECT_EQ(escape_control_bytes(std::string("a\0b\x1F\x7F\r\n c\xC3\xBC%41", 14)),
            "a%00b%1F%7F%0D%0A c\xC3\xBC%41");
  EXPECT_EQ(escape_control_bytes("http://m/a?b=c"), "http://m/a?b=c");
}

}  // namespace
}  // namespace bidwatch
