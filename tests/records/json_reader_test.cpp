/*
 * Feeds JSON text to read_account_map and checks either the tree of accounts, queries and auctions
 * or the first error with its kind and position. The helpers with_auction and with_account put a
 * fragment into its enclosing levels, so a case shows just the part it varies. Many cases are made
 * from k_auction by replacing a piece of its text, so they depend on its exact spelling, blanks
 * included. The last test runs the reader over an outside corpus, if that is installed.
 */
#include "records/json_reader.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace bidwatch {
namespace {

// Holds all eight members, so that taking one out gives exactly one missing field. The tests
// search it for pieces such as `350`, `60` and ` "url": "u",`; the first match must remain the
// member they mean to change.
constexpr const char* k_auction =
    R"({"price": 350, "desc": "Tisch", "gcal": "g", "thumb": "t", "remaining": 60,)"
    R"( "url": "u", "timestamp": 1700000000, "is_price_final": false})";

// An account "a" with one query "q" holding `auction` under "u".
std::string with_auction(const std::string& auction) {
  // The five braces close, from the inside out, the auctions, the query, the queries, the account
  // and the outer map.
  return R"({"a": {"queries": {"q": {"auctions": {"u": )" + auction + "}}}}}";
}

std::string with_account(const std::string& account) { return R"({"a": )" + account + "}"; }

TEST(JsonReaderTest, ReadsAllFieldsOfAnAuction) {
  auto accounts = read_account_map(with_auction(k_auction));
  ASSERT_TRUE(accounts) << accounts.error().describe();
  const Auction& a = accounts->at("a").queries.at("q").auctions.at("u");
  EXPECT_EQ(a.price, 350.0f);
  EXPECT_EQ(a.desc, "Tisch");
  EXPECT_EQ(a.gcal, "g");
  EXPECT_EQ(a.thumb, "t");
  EXPECT_EQ(a.remaining, 60);
  EXPECT_EQ(a.url, "u");
  EXPECT_EQ(a.timestamp, 1700000000);
  EXPECT_FALSE(a.is_price_final);
}

TEST(JsonReaderTest, ReadsRecordsInTheirLenientForms) {
  struct Case {
    const char* label;
    std::string input;
    std::size_t auctions;  // in query "q" of account "a"
  };
  // A record may also be written as an array of its members in declaration order. In the array
  // case the account has one element, its queries map, the query has one, its auctions map, and
  // the auction lists its eight values from price to is_price_final. An empty array will do for a
  // query but not for an account, which is among the error cases below.
  const Case cases[] = {
      {"query without auctions", with_account(R"({"queries": {"q": {}}})"), 0},
      {"avg_price is skipped", with_account(R"({"queries": {"q": {"avg_price": 123.5}}})"), 0},
      {"unknown members with nested values",
       with_account(R"({"x": [1, {"y": null}], "queries": {"q": {"z": {"w": [true]},)"
                    R"( "auctions": {"u": )" +
                    std::string(k_auction).insert(1, R"("extra": {"deep": [[]]}, )") + "}}}}"),
       1},
      {"array forms", R"({"a": [{"q": [{"u": [1.5, "d", "g", "t", 1, "u", 2, true]}]}]})", 1},
      {"query as empty array", R"({"a": [{"q": []}]})", 0},
      {"escapes and surrogate pairs", with_account(R"({"queries": {"q\u00fc\ud83d\ude00": {}}})"),
       0},
  };
  for (const Case& c : cases) {
    auto accounts = read_account_map(c.input);
    ASSERT_TRUE(accounts) << c.label << ": " << accounts.error().describe();
    const QueryMap& queries = accounts->at("a").queries;
    ASSERT_EQ(queries.size(), 1u) << c.label;
    EXPECT_EQ(queries.begin()->second.auctions.size(), c.auctions) << c.label;
    // Holds for the input with `"avg_price": 123.5` too: the member is read over and its value is
    // not stored.
    EXPECT_EQ(queries.begin()->second.avg_price, 0.0f) << c.label;
  }
  auto escaped = read_account_map(cases[5].input);
  EXPECT_EQ(escaped->at("a").queries.begin()->first, "q\xc3\xbc\xf0\x9f\x98\x80");
}

TEST(JsonReaderTest, LaterMemberOfAMapWins) {
  // A repeated key of a map replaces the earlier value as a whole and merges nothing: query `x` of
  // the first `a` is gone. A repeated member of a record is an error instead, such as two
  // `queries` in one account.
  auto accounts = read_account_map(R"({"a": {"queries": {"x": {}}}, "a": {"queries": {}}})");
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 1u);
  EXPECT_TRUE(accounts->at("a").queries.empty());
}

// Tiny values become zero instead of failing: 1e-46 is less than half of the smallest positive
// float, about 1.4e-45. An integer may exceed 64 bits, as 18446744073709551616 is 2^64. Only a
// value beyond the range of float is refused, such as 1e39 in the error cases.
TEST(JsonReaderTest, PriceIsRoundedToTheNearestFloat) {
  struct Case {
    const char* text;
    float expected;
  };
  // 16777217 lies between two floats; the nearest even one is 16777216.
  const Case cases[] = {{"350", 350.0f},
                        {"-2.5", -2.5f},
                        {"1234.56", 1234.56f},
                        {"1e3", 1000.0f},
                        {"16777217", 16777216.0f},
                        {"0.1", 0.1f},
                        {"18446744073709551616", 18446744073709551616.0f},
                        {"1e-46", 0.0f},
                        {"-1e-300", -0.0f},
                        {"1.4e-45", 1.4e-45f}};
  for (const Case& c : cases) {
    std::string auction = k_auction;
    // Swaps the three characters of the price for the case's text and leaves the rest of the
    // auction valid.
    auction.replace(auction.find("350"), 3, c.text);
    auto accounts = read_account_map(with_auction(auction));
    ASSERT_TRUE(accounts) << c.text << ": " << accounts.error().describe();
    EXPECT_EQ(accounts->at("a").queries.at("q").auctions.at("u").price, c.expected) << c.text;
  }
}

// One rejected input and the error it must give. Lines count from 1, and the column is that of the
// character at fault, also from 1. At the end of the input it is the number of characters read in
// the last line: empty input gives 1 and 0, and two blanks, a line feed and a blank give 2 and 1.
struct ErrorCase {
  const char* label;
  std::string input;
  JsonErrorKind kind;
  std::string message;
  std::size_t line = 0;  // 0: not checked
  std::size_t column = 0;
};

// Changes the first match only. `from` must occur in `text`: otherwise find gives npos and
// std::string::replace throws std::out_of_range, so a case that no longer fits k_auction fails
// loudly instead of testing unchanged input.
std::string replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Message and position belong to the first error, but the kind judges the whole text: invalid
// UTF-8 anywhere outranks a fault of syntax, and that outranks one of shape. In `{"a": 5, "b":
// [1,]}` the message is about the 5 at column 7, yet the kind is syntax because of the `[1,]`
// after it. With `[1]` in its place the kind is shape. So the reader has to go on checking the
// text after it has found its first error.
TEST(JsonReaderTest, ReportsTheFirstErrorWithItsPosition) {
  using K = JsonErrorKind;
  const std::string auction = k_auction;
  // Numbers fail in three ways. 1e400 is out of range even in a skipped member and counts as
  // syntax, while 1e39 is a fault of shape that arises only because the price must fit a float.
  // For an integer, 12.5 and 1e2 have the wrong type, though 1e2 is a whole number, and
  // 9223372036854775808, one above the largest i64, has the right type but an invalid value. A
  // missing field is noticed at the closing brace of its record, hence column 14 for `{"a": {"x":
  // 1}}`.
  const ErrorCase cases[] = {
      {"empty input", "", K::syntax, "EOF while parsing a value", 1, 0},
      {"whitespace only", "  \n ", K::syntax, "EOF while parsing a value", 2, 1},
      {"open object", "{", K::syntax, "EOF while parsing an object", 1, 1},
      {"open list", R"({"a": [)", K::syntax, "EOF while parsing a list"},
      {"open string", R"({"a)", K::syntax, "EOF while parsing a string"},
      {"after colon", R"({"a":)", K::syntax, "EOF while parsing a value"},
      {"invalid UTF-8 in a key", "{\"a\xFF\": 1}", K::invalid_utf8, "invalid unicode code point", 1,
       4},
      {"surrogate in a string", "{\"a\": {\"queries\": {}, \"x\": \"\xED\xA0\x80\"}}",
       K::invalid_utf8, "invalid unicode code point"},
      {"character cut at the end", "{\"a\xC3", K::invalid_utf8, "EOF while parsing a string"},
      {"invalid UTF-8 after a fault of syntax", "{\"a\" 1 \"\xFF\"}", K::invalid_utf8,
       "expected `:`"},
      {"invalid UTF-8 after a fault of shape", "[1, \"\xFF\"]", K::invalid_utf8,
       "invalid type: sequence, expected a map"},
      {"missing colon", R"({"a" {}})", K::syntax, "expected `:`", 1, 6},
      {"key not a string", R"({1: {}})", K::syntax, "key must be a string", 1, 2},
      {"missing comma", "{\"a\": {\"queries\": {}}\n \"b\": 1}", K::syntax, "expected `,` or `}`",
       2, 2},
      {"trailing characters", "{} x", K::syntax, "trailing characters", 1, 4},
      {"trailing comma", R"({"a": {"queries": {}},})", K::syntax, "key must be a string"},
      {"control character in string", "{\"a\tb\": 1}", K::syntax,
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"last control character in string", "{\"a\x1F\": 1}", K::syntax,
       "control character (\\u0000-\\u001F) found while parsing a string"},
      {"bad escape", R"({"a\x": 1})", K::syntax, "invalid escape"},
      {"blank after a backslash", R"({"a\ b": 1})", K::syntax, "invalid escape"},
      {"open string at the top", R"("abc)", K::syntax, "EOF while parsing a string"},
      {"blank before a missing member value", R"({"a": })", K::syntax, "expected value", 1, 7},
      {"blank before a missing element", R"({"a": {"queries": {}, "x": [1, ]}})", K::syntax,
       "expected value"},
      {"number too large", R"({"a": {"queries": {}, "x": 1e400}})", K::syntax,
       "number out of range"},
      {"top level array", "[]", K::shape, "invalid type: sequence, expected a map", 1, 1},
      {"top level null", "null", K::shape, "invalid type: null, expected a map"},
      {"account not an object", R"({"a": 5})", K::shape,
       "invalid type: integer `5`, expected struct Account"},
      {"account without queries", R"({"a": {"x": 1}})", K::shape, "missing field `queries`", 1, 14},
      {"queries not a map", R"({"a": {"queries": []}})", K::shape,
       "invalid type: sequence, expected a map"},
      {"missing url", with_auction(replace(auction, R"( "url": "u",)", "")), K::shape,
       "missing field `url`"},
      {"first missing in declaration order",
       with_auction(replace(replace(auction, R"( "url": "u",)", ""), R"("price": 350, )", "")),
       K::shape, "missing field `price`"},
      {"missing timestamp", with_auction(replace(auction, R"( "timestamp": 1700000000,)", "")),
       K::shape, "missing field `timestamp`"},
      {"duplicate price", with_auction(replace(auction, R"("desc")", R"("price": 1, "desc")")),
       K::shape, "duplicate field `price`"},
      {"duplicate queries", R"({"a": {"queries": {}, "queries": {}}})", K::shape,
       "duplicate field `queries`"},
      {"fraction for an integer", with_auction(replace(auction, "60", "12.5")), K::shape,
       "invalid type: floating point `12.5`, expected i64"},
      {"exponent for an integer", with_auction(replace(auction, "60", "1e2")), K::shape,
       "invalid type: floating point `1e2`, expected i64"},
      {"integer beyond i64", with_auction(replace(auction, "60", "9223372036854775808")), K::shape,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"integer below i64", with_auction(replace(auction, "60", "-9223372036854775809")), K::shape,
       "invalid value: integer `-9223372036854775809`, expected i64"},
      {"price beyond float", with_auction(replace(auction, "350", "1e39")), K::shape,
       "invalid value: floating point `1e39`, expected a finite f32"},
      {"price as string", with_auction(replace(auction, "350", R"("350")")), K::shape,
       "invalid type: string \"350\", expected f32"},
      {"null price", with_auction(replace(auction, "350", "null")), K::shape,
       "invalid type: null, expected f32"},
      {"desc as number", with_auction(replace(auction, R"("Tisch")", "7")), K::shape,
       "invalid type: integer `7`, expected a string"},
      {"flag as string", with_auction(replace(auction, "false", R"("no")")), K::shape,
       "invalid type: string \"no\", expected a boolean"},
      {"short auction array", with_auction(R"([1, "d", "g"])"), K::shape,
       "invalid length 3, expected struct Auction with 8 elements"},
      {"empty account array", R"({"a": []})", K::shape,
       "invalid length 0, expected struct Account with 1 element"},
      {"long query array", R"({"a": [{"q": [{}, {}]}]})", K::shape,
       "invalid length 2, expected fewer elements in array"},
      {"auction as string", with_auction(R"("x")"), K::shape,
       "invalid type: string \"x\", expected struct Auction"},
      {"malformed skipped value", R"({"a": {"queries": {}, "x": [1,]}})", K::syntax,
       "expected value"},
      {"fault of the text after a shape error: not JSON, the first error named",
       R"({"a": 5, "b": [1,]})", K::syntax, "invalid type: integer `5`, expected struct Account", 1,
       7},
      {"the same with the fault at the end", R"({"a": 5, "b": })", K::syntax,
       "invalid type: integer `5`, expected struct Account", 1, 7},
      {"shape error in well-formed text after it", R"({"a": 5, "b": [1]})", K::shape,
       "invalid type: integer `5`, expected struct Account", 1, 7},
      {"scalar beyond a short array form", R"({"a": [{"q": [{}, 1]}]})", K::shape,
       "invalid length 2, expected fewer elements in array"},
      {"avg_price skipped, even twice and of any type",
       R"({"a": {"queries": {"q": {"avg_price": 1, "avg_price": "x"}}, "queries": {}}})", K::shape,
       "duplicate field `queries`"},
  };
  for (const ErrorCase& c : cases) {
    auto accounts = read_account_map(c.input);
    // Must stop the test here, as error() is read next and a successful result has none.
    ASSERT_FALSE(accounts) << c.label;
    const JsonError& e = accounts.error();
    EXPECT_EQ(e.message, c.message) << c.label;
    EXPECT_EQ(e.kind, c.kind) << c.label;
    if (c.line != 0) {
      EXPECT_EQ(e.line, c.line) << c.label;
      EXPECT_EQ(e.column, c.column) << c.label;
    }
  }
}

TEST(JsonReaderTest, NestingOf128LevelsIsAnError) {
  auto nested = [](int levels) {
    // Three levels of records, the rest inside an unknown member.
    std::string open = R"({"a": {"queries": {}, "x": )";
    // Two objects are still open where the brackets start, the outer map and the account, since
    // `queries` has been closed again. So 127 levels take 125 brackets and are accepted, and 128
    // take 126 and fail. `levels` must be at least 2, or the cast turns a negative number into a
    // huge size.
    const auto inner = static_cast<std::size_t>(levels - 2);
    return open + std::string(inner, '[') + std::string(inner, ']') + "}}";
  };
  EXPECT_TRUE(read_account_map(nested(127)));
  auto deep = read_account_map(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message, "recursion limit exceeded");
  // Too deep a nesting counts as syntax, although the brackets all match.
  EXPECT_EQ(deep.error().kind, JsonErrorKind::syntax);
}

TEST(JsonReaderTest, DescribesErrorWithLineAndColumn) {
  auto accounts = read_account_map("{\n  \"a\": {}\n}");
  ASSERT_FALSE(accounts);
  EXPECT_EQ(accounts.error().describe(), "missing field `queries` at line 2 column 9");
}

// Every case of the JSONTestSuite corpus as the value of a member no record knows:
// accepted cases are skipped, rejected ones are errors.
TEST(JsonReaderTest, SkippedValuesFollowTheJsonTestSuite) {
  const std::filesystem::path dir =
      std::filesystem::path(BIDWATCH_TESTDATA) / "json-test-suite" / "test_parsing";
  // Without the corpus the test is reported as skipped, not as passed or failed.
  if (!std::filesystem::is_directory(dir)) {
    GTEST_SKIP() << "no JSONTestSuite corpus in "
                 << std::filesystem::absolute(dir).lexically_normal().string();
  }
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // The first letter of a file name tells the expected outcome, `y` for accepted and `n` for
    // rejected. Files with another letter, such as the corpus's `i` cases, which leave the choice
    // to the parser, are passed over.
    if (name[0] != 'y' && name[0] != 'n') continue;
    // Binary mode keeps the bytes as they are, which matters for cases about line ends and broken
    // encodings.
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // An empty file adds nothing, which leaves `"x": }` and so a fault of syntax, as its `n`
    // demands.
    auto accounts = read_account_map(R"({"alice": {"queries": {}, "x": )" + bytes.str() + "}}");
    if (name[0] == 'y') {
      EXPECT_TRUE(accounts) << name << ": " << accounts.error().describe();
    } else {
      EXPECT_FALSE(accounts) << name;
    }
    ++checked;
  }
  // Guards against a folder that is there but empty or incomplete, where the loop would pass
  // without checking much.
  EXPECT_GT(checked, 250);
}

}  // namespace
}  // namespace bidwatch
