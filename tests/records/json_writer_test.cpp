/*
 * Compares the compact and indented JSON and the record dump of one sample tree byte for byte with
 * literals, then checks that written JSON reads back as an equal tree. The append functions add to
 * a string the caller owns, so the order of calls is the order of the text. The sample holds
 * values that are easy to get wrong, such as quotes, control characters, a negative number and a
 * NaN. A change to it must be repeated in each expected literal.
 */
#include "records/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "records/json_reader.hpp"
#include "records/json_text.hpp"
#include "records/record_dump.hpp"

namespace bidwatch {
namespace {

// The description mixes characters that must be escaped (quotes, tab, line feed, byte 0x01) with
// ones that must stay as they are (ü, € and the slash).
Auction sample_auction() {
  Auction a;
  a.price = 350.0f;
  a.desc = "Stuhl \"alt\"\tmit\nü € \x01/";
  a.gcal = "http://cal/x?a=1&b=2";
  a.thumb = "t";
  a.remaining = -5;
  a.url = "u";
  a.timestamp = 1700000000;
  a.is_price_final = true;
  return a;
}

AccountMap sample_tree() {
  Query query;
  query.auctions.emplace("u", sample_auction());
  // JSON has no NaN, so the layouts must show `null` here. As NaN is unequal even to itself, a
  // tree with this value could not be used in a comparison of whole trees like that of the round
  // trip.
  query.avg_price = std::numeric_limits<float>::quiet_NaN();
  Account alice;
  alice.queries.emplace("q", query);
  return {{"alice", alice}, {"bob", Account{}}};
}

const char* const k_auction_compact =
    R"({"price":350.0,"desc":"Stuhl \"alt\"\tmit\nü € \u0001/","gcal":"http://cal/x?a=1&b=2",)"
    R"("thumb":"t","remaining":-5,"url":"u","timestamp":1700000000,"is_price_final":true})";

TEST(JsonWriterTest, CompactLayoutIsByteExact) {
  // Copies the queries, because the temporary tree is destroyed at the end of this statement.
  QueryMap queries = sample_tree().at("alice").queries;
  EXPECT_EQ(to_compact_json(queries), std::string(R"({"q":{"auctions":{"u":)") + k_auction_compact +
                                          R"(},"avg_price":null}})");
  EXPECT_EQ(to_compact_json(QueryMap{}), "{}");
}

TEST(JsonWriterTest, IndentedLayoutIsByteExact) {
  AccountMap accounts = sample_tree();
  accounts.erase("bob");
  const std::string expected =
      "{\n"
      "  \"alice\": {\n"
      "    \"queries\": {\n"
      "      \"q\": {\n"
      "        \"auctions\": {\n"
      "          \"u\": {\n"
      "            \"price\": 350.0,\n"
      "            \"desc\": \"Stuhl \\\"alt\\\"\\tmit\\nü € \\u0001/\",\n"
      "            \"gcal\": \"http://cal/x?a=1&b=2\",\n"
      "            \"thumb\": \"t\",\n"
      "            \"remaining\": -5,\n"
      "            \"url\": \"u\",\n"
      "            \"timestamp\": 1700000000,\n"
      "            \"is_price_final\": true\n"
      "          }\n"
      "        },\n"
      "        \"avg_price\": null\n"
      "      }\n"
      "    }\n"
      "  }\n"
      "}";
  EXPECT_EQ(to_json(accounts, JsonLayout::indented), expected);
  // An empty map stays `{}` on one line even in the indented layout.
  EXPECT_EQ(to_json({{"bob", Account{}}}, JsonLayout::indented),
            "{\n  \"bob\": {\n    \"queries\": {}\n  }\n}");
  EXPECT_EQ(to_json({}, JsonLayout::indented), "{}");
}

TEST(JsonWriterTest, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\r\x1f\x7f", R"("\b\f\r\u001f)"
                         "\x7f\""},
      {std::string("a\0b", 3), R"("a\u0000b")"},
      {"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80", "\"\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

TEST(JsonWriterTest, FloatsAreShortestAndKeepAFraction) {
  struct Case {
    float value;
    const char* text;
  };
  // Plain notation runs from 1e-5 to just below 1e16, with `.0` added to whole numbers; outside
  // that range an exponent of at least two digits is used. 1e15f is written in full as
  // 999999986991104.0, the value the float really has. The lower bound has to be compared as a
  // float: 1e-5f is slightly less than the double 1e-5, so a comparison in double would give it an
  // exponent. Infinities and NaN become `null`.
  const Case cases[] = {{350.0f, "350.0"},
                        {0.0f, "0.0"},
                        {-0.0f, "-0.0"},
                        {1234.56f, "1234.56"},
                        {0.1f, "0.1"},
                        {16777216.0f, "16777216.0"},
                        {100000.0f, "100000.0"},
                        {1000000.0f, "1000000.0"},
                        {150000.0f, "150000.0"},
                        {-250000.0f, "-250000.0"},
                        {1e15f, "999999986991104.0"},
                        {9.999999e15f, "9999999198822400.0"},
                        {1e16f, "1e+16"},
                        {3.4028235e38f, "3.4028235e+38"},
                        {1e-5f, "0.00001"},
                        {1.5e-5f, "0.000015"},
                        {9.99999e-6f, "9.99999e-06"},
                        {1e-45f, "1e-45"},
                        {std::numeric_limits<float>::infinity(), "null"},
                        {-std::numeric_limits<float>::infinity(), "null"},
                        {std::numeric_limits<float>::quiet_NaN(), "null"}};
  for (const Case& c : cases) {
    std::string out;
    append_json_float(out, c.value);
    EXPECT_EQ(out, c.text);
  }
}

// Members written by hand: a comma between them, none after the opening brace, also of an
// object inside another.
TEST(JsonWriterTest, KeysOfHandWrittenObjectsAreSeparatedByCommas) {
  // append_json_key gets only the text so far and the key. After `{` it adds no comma, after `1`
  // or `}` it does, and it escapes the key, as `c"d` shows. Values and braces are up to the
  // caller.
  std::string out = "{";
  append_json_key(out, "a");
  append_json_integer(out, 1);
  append_json_key(out, "b");
  out += '{';
  append_json_key(out, "c\"d");
  out += "null}";
  append_json_key(out, "e");
  out += "[]}";
  EXPECT_EQ(out, R"({"a":1,"b":{"c\"d":null},"e":[]})");
}

// The writer's output reads back as the same tree, in both layouts.
TEST(JsonWriterTest, GeneratedTreeRoundTrips) {
  // The fixed seed repeats the same sequence of integers in each run, so a failure can be
  // reproduced.
  std::mt19937 random(42);
  std::uniform_real_distribution<float> price(0.0f, 1e7f);
  AccountMap accounts;
  for (int a = 0; a < 5; ++a) {
    Account account;
    for (int q = 0; q < 4; ++q) {
      Query query;  // avg_price stays 0: it is never read back
      for (int i = 0; i < 6; ++i) {
        Auction auction = sample_auction();
        auction.price = price(random);
        auction.url = "http://m/" + std::to_string(random());
        // Adds one control character from 0 to 31. The constructor with a count keeps a NUL, which
        // appending a C string would lose.
        auction.desc += std::string(1, static_cast<char>(random() % 32));
        // The cast comes first so that the product is a signed 64-bit one: up to 4294967295 times
        // 977 is about 4.2e12, too much for 32 bits.
        auction.timestamp = static_cast<std::int64_t>(random()) * -977;
        query.auctions.emplace(auction.url, auction);
      }
      account.queries.emplace("http://m/list?q=" + std::to_string(q), query);
    }
    accounts.emplace("user " + std::to_string(a), account);
  }
  auto indented = read_account_map(to_json(accounts, JsonLayout::indented));
  ASSERT_TRUE(indented) << indented.error().describe();
  EXPECT_EQ(*indented, accounts);
  auto back = read_account_map(to_json(accounts, JsonLayout::compact));
  ASSERT_TRUE(back) << back.error().describe();
  EXPECT_EQ(*back, accounts);
}

// The save route traces this dump on standard error.
TEST(RecordDumpTest, DumpIsByteExact) {
  AccountMap accounts = sample_tree();
  accounts.erase("bob");
  const std::string expected =
      "{\n"
      "    \"alice\": Account {\n"
      "        queries: {\n"
      "            \"q\": Query {\n"
      "                auctions: {\n"
      "                    \"u\": Auction {\n"
      "                        price: 350.0,\n"
      "                        desc: \"Stuhl \\\"alt\\\"\\tmit\\nü € \\u0001/\",\n"
      "                        gcal: \"http://cal/x?a=1&b=2\",\n"
      "                        thumb: \"t\",\n"
      "                        remaining: -5,\n"
      "                        url: \"u\",\n"
      "                        timestamp: 1700000000,\n"
      "                        is_price_final: true,\n"
      "                    },\n"
      "                },\n"
      "                avg_price: null,\n"
      "            },\n"
      "        },\n"
      "    },\n"
      "}";
  // The dump must append and keep what is already in the string.
  std::string out = "accounts = ";
  append_record_dump(out, accounts);
  EXPECT_EQ(out, "accounts = " + expected);
  out.clear();
  append_record_dump(out, {{"bob", Account{}}});
  // Unlike the JSON layouts, the dump puts the closing brace of an empty map on a line of its own
  // and a comma after the last entry too.
  EXPECT_EQ(out, "{\n    \"bob\": Account {\n        queries: {\n        },\n    },\n}");
  out.clear();
  append_record_dump(out, {});
  EXPECT_EQ(out, "{\n}");
}

}  // namespace
}  // namespace bidwatch
