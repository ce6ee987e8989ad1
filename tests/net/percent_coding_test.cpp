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
}

}  // namespace
}  // namespace bidwatch
