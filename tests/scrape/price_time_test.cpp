/*
 * Checks, table by table, how prices, remaining times and durations are read from text, how an end
 * moment becomes a calendar link, and how form text is encoded and decoded. The pieces are tested
 * alone first and then joined: end_time_fields reads the time left from a text, adds it to a
 * moment and puts the sum, shifted by a UTC offset, into the link. Moment and offset are passed
 * in, so results are constants, except in the last two tests: one sets the process's TZ and puts
 * it back, the other runs against the system clock.
 */
#include "scrape/price_time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "net/form_urlencoded.hpp"

namespace bidwatch {

// GoogleTest finds this by argument-dependent lookup and uses it to print a Duration in failure
// messages. It stands outside the unnamed namespace because that lookup ignores the using
// directive through which names in there become visible.
void PrintTo(const Duration& d, std::ostream* out) { *out << d.seconds << "s+" << d.nanos << "ns"; }

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

struct PriceCase {
  std::string text;
  // nullopt means that the text is no price, which is not the same as 0.0f, the result for a
  // number too small for a float.
  std::optional<float> price;
};

TEST(PriceParsingTest, ReadsMarketplacePrices) {
  // A full stop counts for nothing and the comma is the decimal mark: "1.234,56" becomes 1234.56,
  // and "12.50" becomes 1250. The number ends at the first blank and the word after it must be
  // EUR, though it may be missing altogether. That is why a leading blank or a doubled one gives
  // no value while leading tabs do no harm. Values beyond the float range, such as 1e39, give
  // nullopt and not infinity.
  const PriceCase cases[] = {
      {"1.234,56 EUR", 1234.56f},
      {"250,00 EUR", 250.0f},
      {"12.50 EUR", 1250.0f},
      {"\t\t1.234,56 EUR\n", 1234.56f},
      {" 12,00 EUR", std::nullopt},
      {"12,00EUR", std::nullopt},
      {"12,00\u00A0EUR", std::nullopt},
      {"EUR 12,00", std::nullopt},
      {"", std::nullopt},
      {"1.000.000,00 EUR", 1000000.0f},
      {"-3,5 EUR", -3.5f},
      {"+3,5", 3.5f},
      {",5 EUR", 0.5f},
      {"7, EUR", 7.0f},
      {"1e3 EUR", 1000.0f},
      {"1E3 EUR", 1000.0f},
      {"+-3,5 EUR", std::nullopt},  // one sign only
      {"++3,5 EUR", std::nullopt},
      {"12,00 EUR EUR", 12.0f},
      {"12,00  EUR", std::nullopt},
      {"12,00 eur", std::nullopt},
      {"1,2,3 EUR", std::nullopt},
      {", EUR", std::nullopt},
      {"1e EUR", std::nullopt},
      {"inf", std::nullopt},
      {"infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"1e39", std::nullopt},
      {"-1e39", std::nullopt},
      {"3,4e38", 3.4e38f},
      {"1e-50 EUR", 0.0f},  // too small for a float: the nearest one is zero
      {"0,0000000000000000000000000000000000000000000001", 0.0f},
      {"1,4e-45", 1.4e-45f},
      {"0x10", std::nullopt},
      {"12 Euro", std::nullopt},
  };
  for (const auto& c : cases) {
    // Exact comparison works because the parsed value must be the float nearest to the decimal
    // text, the same one the compiler picks for the literal.
    EXPECT_EQ(parse_price(c.text), c.price) << "\"" << c.text << "\"";
  }
}

struct RemainingCase {
  std::string text;
  std::optional<std::int64_t> seconds;
};

TEST(RemainingTimeTest, ReadsRemainingTimeTexts) {
  // A number before a colon counts as hours and the last number as minutes, so "04:12" is 14,400 +
  // 720 = 15,120 s. "01:02:03" is therefore not hours, minutes and seconds but 1 h + 2 h + 3 min =
  // 3,600 + 7,200 + 180 = 10,980 s. "Tage" is understood, the singular "Tag" is not, and one
  // unknown word voids the whole text.
  const RemainingCase cases[] = {
      {"3 Tage 04:12", 274'320},
      {"04:12", 15'120},
      {"45", 2'700},
      {"1 Tag 04:12", std::nullopt},
      {"", std::nullopt},
      {"01:02:03", 10'980},
      {"2 Tage 04:12", 187'920},
      {"2 Tage\n04:12", 187'920},
      {"007", 420},
      {"3 Tage", std::nullopt},  // the last number stands alone: "3 days minutes"
      {"noch 04:12", std::nullopt},
      {"04:", std::nullopt},
      {"1 Woche 3", std::nullopt},
      // A no-break space (from "&nbsp;") or a thin space separates like a blank.
      {"3\u00A0Tage\u00A004:12", 274'320},
      {"2 Tage 04:12 \u00A0", 187'920},
      {"45\u2009", 2'700},
      // A full stop after the number ends it: "45." is 45 minutes.
      {"45.", 2'700},
      {"45 .", 2'700},
      {"04:12.", 15'120},
      {".45", std::nullopt},
      {"3 T\u00FCge", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = parse_remaining(c.text);
    // ASSERT ends the test at the first mismatch, before *c.seconds could be read from an empty
    // optional.
    ASSERT_EQ(d.has_value(), c.seconds.has_value()) << "\"" << c.text << "\"";
    if (d) {
      EXPECT_EQ(d->seconds, *c.seconds) << "\"" << c.text << "\"";
    }
  }
}

struct DurationCase {
  std::string text;
  std::optional<Duration> duration;
};

TEST(DurationParsingTest, AddsUpNumberUnitTerms) {
  // Terms add up: "1w 2d 3h 4m 5s" is 604,800 + 172,800 + 10,800 + 240 + 5 = 788,645 s. A number
  // without a unit, or a unit without a number, voids the text. The seconds reach up to the
  // largest 64-bit value with 999,999,999 ns on top; one nanosecond more would carry into the
  // seconds, so the sum overflows to nullopt and does not wrap. The same limit written in
  // nanoseconds has 28 digits, more than a 64-bit integer holds on the way.
  const DurationCase cases[] = {
      {"3 days 04 hours 12 minutes", Duration{274'320, 0}},
      {"1w 2d 3h 4m 5s", Duration{788'645, 0}},
      {"1.5 hours", Duration{5'400, 0}},
      {"250ms", Duration{0, 250'000'000}},
      {"1s 1us 1ns", Duration{1, 1'001}},
      {"2 hr, 3 mins; 4 secs", Duration{7'384, 0}},
      {"5weeks", Duration{3'024'000, 0}},
      {"3 Tag", std::nullopt},
      {"3 Days", std::nullopt},  // units keep their case
      {"minutes", std::nullopt},
      {"", std::nullopt},
      {"12", std::nullopt},
      {"12 13 minutes", std::nullopt},
      {"1 hour 12", std::nullopt},
      {"1. hours", Duration{3'600, 0}},
      {"1.h", Duration{3'600, 0}},
      {"1.5.h", Duration{5'400, 0}},
      {".5 hours", std::nullopt},
      {"1 hour . 2 minutes", std::nullopt},
      {"1.25 s", Duration{1, 250'000'000}},
      {"0.123456789 s", Duration{0, 123'456'789}},
      {"0.1234567899 s", Duration{0, 123'456'789}},  // digits beyond the nanosecond go
      {"9223372036854775807 s", Duration{9'223'372'036'854'775'807, 0}},
      {"9223372036854775807.999999999 s", Duration{9'223'372'036'854'775'807, 999'999'999}},
      {"9223372036854775807999999999 ns", Duration{9'223'372'036'854'775'807, 999'999'999}},
      {"9223372036854775807999999999 ns 1 ns", std::nullopt},
      {"9223372036854775808000000000 ns", std::nullopt},
      {"9223372036854775808 s", std::nullopt},
      {"999999999999999999999999999999999999 weeks", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_duration(c.text), c.duration) << "\"" << c.text << "\"";
  }
}

TEST(DurationParsingTest, ReadsEachUnitWord) {
  struct Case {
    std::string_view word;
    Duration two;  // "2 <word>"
  };
  // Units are matched as whole words: "m" is a minute (2 give 120 s), "ms" a millisecond (2 give
  // 2,000,000 ns). Matching by first letters would mix up these two.
  const Case cases[] = {
      {"ns", {0, 2}},
      {"nsec", {0, 2}},
      {"nanosecond", {0, 2}},
      {"nanoseconds", {0, 2}},
      {"us", {0, 2'000}},
      {"usec", {0, 2'000}},
      {"microsecond", {0, 2'000}},
      {"microseconds", {0, 2'000}},
      {"ms", {0, 2'000'000}},
      {"msec", {0, 2'000'000}},
      {"millisecond", {0, 2'000'000}},
      {"milliseconds", {0, 2'000'000}},
      {"s", {2, 0}},
      {"sec", {2, 0}},
      {"secs", {2, 0}},
      {"second", {2, 0}},
      {"seconds", {2, 0}},
      {"m", {120, 0}},
      {"min", {120, 0}},
      {"mins", {120, 0}},
      {"minute", {120, 0}},
      {"minutes", {120, 0}},
      {"h", {7'200, 0}},
      {"hr", {7'200, 0}},
      {"hrs", {7'200, 0}},
      {"hour", {7'200, 0}},
      {"hours", {7'200, 0}},
      {"d", {172'800, 0}},
      {"day", {172'800, 0}},
      {"days", {172'800, 0}},
      {"w", {1'209'600, 0}},
      {"week", {1'209'600, 0}},
      {"weeks", {1'209'600, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_duration("2 " + std::string(c.word)), c.two) << c.word;
  }
}

TEST(DurationParsingTest, TellsSeparatorsFromLetters) {
  // "1<character>h" is an hour when the character separates, no value when it is a letter
  // that makes the unit a word of its own.
  struct Case {
    const char* label;
    std::string character;
    bool separates;
  };
  // The table sits on both sides of each boundary. Within the Latin letters U+00C0 to U+00FF the
  // multiplication and division signs separate, and so do U+2000 to U+206F, U+3000 and U+FEFF, but
  // not their direct neighbours. A byte that is not valid UTF-8 counts as a letter, so broken text
  // gives no value instead of a wrong one.
  const Case cases[] = {
      {"blank", " ", true},
      {"ASCII punctuation", "-", true},
      {"delete, the last ASCII character", "\x7F", true},
      {"a", "a", false},
      {"z", "z", false},
      {"A", "A", false},
      {"Z", "Z", false},
      {"a stray continuation byte", "\x80", false},
      {"U+009F, a control beyond ASCII", "\u009F", false},
      {"U+00A0 no-break space", "\u00A0", true},
      {"U+00BF inverted question mark", "\u00BF", true},
      {"U+00C0 A with grave", "\u00C0", false},
      {"U+00D6 O with diaeresis", "\u00D6", false},
      {"U+00D7 multiplication sign", "\u00D7", true},
      {"U+00D8 O with stroke", "\u00D8", false},
      {"U+00F6 o with diaeresis", "\u00F6", false},
      {"U+00F7 division sign", "\u00F7", true},
      {"U+00F8 o with stroke", "\u00F8", false},
      {"U+1FFF", "\u1FFF", false},
      {"U+2000 en quad", "\u2000", true},
      {"U+2009 thin space", "\u2009", true},
      {"U+206F, the last general punctuation", "\u206F", true},
      {"U+2070 superscript zero", "\u2070", false},
      {"U+2FFF", "\u2FFF", false},
      {"U+3000 ideographic space", "\u3000", true},
      {"U+3001", "\u3001", false},
      {"U+FEFE", "\uFEFE", false},
      {"U+FEFF zero width no-break space", "\uFEFF", true},
      {"U+FF00", "\uFF00", false},
  };
  for (const Case& c : cases) {
    const auto expected = c.separates ? std::optional<Duration>(Duration{3'600, 0}) : std::nullopt;
    EXPECT_EQ(parse_duration("1" + c.character + "h"), expected) << c.label;
  }
}

constexpr std::string_view k_base = "http://cal.test";

// 2019-10-05 12:30:59 UTC.
constexpr sys_seconds k_saturday{seconds{1'570'278'659}};

TEST(CalendarLinkTest, ShowsLocalWallClockToTheMinute) {
  // 12:30:59 UTC at +02:00 is 14:30:59 local time.
  const auto link = calendar_link(EndMoment{1'570'278'659, 2h}, "Alte M\u00FCnze & Co", k_base);
  // The 59 seconds are cut off, not rounded up to 14:31. The ampersand of the title must become
  // %26, as a bare one would end the text parameter.
  EXPECT_EQ(link,
            "http://cal.test/calendar/event?action=TEMPLATE&dates=20191005T143000/"
            "20191005T143000&text=Alte+M%C3%BCnze+%26+Co&location=&details=");
}

TEST(CalendarLinkTest, OffsetMovesTheDate) {
  const auto west = calendar_link(EndMoment{1'570'233'600, -1h}, "", k_base);  // 00:00 UTC
  EXPECT_EQ(west, std::string(k_base) +
                      "/calendar/event?action=TEMPLATE&dates=20191004T230000/"
                      "20191004T230000&text=&location=&details=");
}

// The link of a moment whose local wall-clock minute is `stamp` ("%Y%m%dT%H%M").
std::string link_at(std::string_view stamp) {
  // Links show whole minutes, so the seconds are fixed at 00, and start and end are the same
  // moment.
  const std::string dates = std::string(stamp) + "00";
  return std::string(k_base) + "/calendar/event?action=TEMPLATE&dates=" + dates + "/" + dates +
         "&text=&location=&details=";
}

TEST(CalendarLinkTest, DatesAtTheCalendarsEdges) {
  struct Case {
    const char* label;
    EndMoment end;
    std::optional<std::string> stamp;
  };
  // Moments before 1970 have to be rounded down and not towards zero: -1 belongs to day -1 at
  // second 86,399, hence 23:59 on 31 December, while -1 / 86,400 in C++ is day 0. The year must
  // lie in 0 to 9999 after the offset is added, so one second of offset can bring a moment into
  // the range or push it out.
  const Case cases[] = {
      {"1970 begins", {0, 0s}, "19700101T0000"},
      {"the last second before 1970", {-1, 0s}, "19691231T2359"},
      {"midnight before 1970", {-86'400, 0s}, "19691231T0000"},
      {"a second after it", {-86'399, 0s}, "19691231T0000"},
      {"leap day of 2000", {951'825'600, 0s}, "20000229T1200"},
      {"2100 is no leap year", {4'107'542'400, 0s}, "21000301T0000"},
      {"the last minute of 2100's February", {4'107'542'399, 0s}, "21000228T2359"},
      {"leap day of 1600", {-11'670'976'740, 0s}, "16000229T0601"},
      {"the year 0 begins", {-62'167'219'200, 0s}, "00000101T0000"},
      {"leap day of the year 0", {-62'162'121'600, 0s}, "00000229T0000"},
      {"the day after it", {-62'162'035'200, 0s}, "00000301T0000"},
      {"the last second before the year 0", {-62'167'219'201, 0s}, std::nullopt},
      {"the year 0 reached by the offset", {-62'167'219'201, 1s}, "00000101T0000"},
      {"the year -1 reached by the offset", {-62'167'219'200, -1s}, std::nullopt},
      {"the last second of 9999", {253'402'300'799, 0s}, "99991231T2359"},
      {"the year 10000 begins", {253'402'300'800, 0s}, std::nullopt},
      {"the year 10000 reached by the offset", {253'402'300'799, 1s}, std::nullopt},
      {"back in 9999 by the offset", {253'402'300'800, -1s}, "99991231T2359"},
  };
  for (const Case& c : cases) {
    const auto link = calendar_link(c.end, "", k_base);
    if (c.stamp) {
      EXPECT_EQ(link, link_at(*c.stamp)) << c.label;
    } else {
      EXPECT_EQ(link, std::nullopt) << c.label;
    }
  }
}

TEST(CalendarLinkTest, AgreesWithTheUtcCalendarOnEveryDayOfEightCenturies) {
  // 1600-01-01 to 2400-12-31: both sides of 1970, three 400-year cycles' starts (1600, 2000,
  // 2400) and their leap days, a time of day that moves through every hour.
  for (std::int64_t day = -135'140; day < 157'420; ++day) {
    // The remainder in C++ takes the sign of its left operand, so negative days get a day's
    // seconds added to bring the time of day back above zero. Day -1 gives -86,400 - 7,919 +
    // 86,400 = -7,919, which is 21:48:01 on 1969-12-31. From one day to the next the time moves on
    // by 7,919 s, about 2 h 12 min.
    const std::int64_t moment = day * 86'400 + (day * 7'919) % 86'400 + (day < 0 ? 86'400 : 0);
    const auto t = static_cast<std::time_t>(moment);
    std::tm utc{};
    // The C library's calendar serves as the independent reference; gmtime_r writes into the local
    // struct and returns null when it cannot represent the year.
    ASSERT_NE(gmtime_r(&t, &utc), nullptr);
    char stamp[32];
    // strftime returns 0 when the text does not fit, and the buffer's content is then undefined.
    // The 13 characters and the terminator fit easily.
    ASSERT_GT(std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M", &utc), 0u);
    // ASSERT stops at the first wrong day; with EXPECT one wrong calendar rule could print up to
    // 292,560 failures.
    ASSERT_EQ(calendar_link(EndMoment{moment, 0s}, "", k_base), link_at(stamp)) << moment;
  }
}

TEST(FormUrlencodedTest, EncodesBytes) {
  // The form variant of percent encoding: a blank becomes "+", "~" is escaped, "*" is not. Escapes
  // work on bytes, so the two UTF-8 bytes of the u with diaeresis give %C3%BC.
  EXPECT_EQ(form_urlencode("aZ09*-._ ~/+%\u00FC\n"), "aZ09*-._+%7E%2F%2B%25%C3%BC%0A");
}

TEST(FormUrlencodedTest, DecodesWhatItEncodesAndKeepsStrayPercents) {
  const std::string bytes = "aZ09*-._ ~/+%\u00FC\n";
  EXPECT_EQ(form_urldecode(form_urlencode(bytes)), bytes);
  struct Case {
    std::string text;
    std::string decoded;
  };
  // "%2B" has to come out as a plus, so pluses must be turned into blanks before the escapes are
  // decoded, not after. Incomplete or non-hexadecimal escapes stay as written, and a decoded byte
  // that is not valid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"alte+m%C3%BCnze", "alte m\u00FCnze"},
      {"50%", "50%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%2B", "+"},
      {"%FF", "\uFFFD"},
      {"a%20b%2", "a b%2"},
  };
  for (const Case& c : cases) EXPECT_EQ(form_urldecode(c.text), c.decoded) << c.text;
}

TEST(FormUrlencodedTest, FindsTheFirstValueOfAName) {
  struct Case {
    std::string query;
    std::optional<std::string> q;
  };
  // Names are decoded before they are compared ("%71" is q) and must match whole, so "qq" is
  // passed over. A pair splits at its first "=", which leaves "a=b" as a value. A name without "="
  // gives an empty value, while a name that does not occur gives nullopt.
  const Case cases[] = {
      {"q=alte+m%C3%BCnze&page=2", "alte m\u00FCnze"},
      {"page=2&q=stuhl&q=tisch", "stuhl"},
      {"qq=x&%71=decoded+name", "decoded name"},
      {"q", ""},
      {"&&q=a=b", "a=b"},
      {"query=x", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(form_value(c.query, "q"), c.q) << c.query;
}

struct EndTimeCase {
  std::string text;
  std::optional<std::int64_t> remaining;
};

TEST(EndTimeFieldsTest, CountsFromTheGivenMoment) {
  // The 400 ms must not show in the results: with a time left in whole seconds the sum stays below
  // the next full second.
  const auto now = k_saturday + 400ms;
  const EndTimeCase cases[] = {
      {"3 Tage 04:12", 274'320},
      {"45", 2'700},
      {"1 Tag 04:12", std::nullopt},
      {"", std::nullopt},
      {"9223372036854775 s 0", std::nullopt},  // parsed, but past the millisecond range
  };
  for (const auto& c : cases) {
    const auto fields = end_time_fields(c.text, "d", now, 2h, k_base);
    ASSERT_EQ(fields.has_value(), c.remaining.has_value()) << c.text;
    // Reached for texts that rightly gave no value; there is nothing to dereference.
    if (!fields) continue;
    EXPECT_EQ(fields->remaining, *c.remaining);
    EXPECT_EQ(fields->timestamp, 1'570'278'659 + *c.remaining);
    EXPECT_EQ(fields->gcal, calendar_link(EndMoment{fields->timestamp, 2h}, "d", k_base));
  }
}

TEST(EndTimeFieldsTest, SubSecondsCarryIntoTheTimestamp) {
  // 0.7 s after the clock's second plus 30.5 s ends 31.2 s later: whole second +31.
  const auto fields = end_time_fields("30.5 seconds 0", "d", k_saturday + 700ms, 0s, k_base);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->remaining, 30);
  EXPECT_EQ(fields->timestamp, 1'570'278'659 + 31);
}

TEST(EndTimeFieldsTest, KeepsTheOffsetOfNowAcrossAnOffsetChange) {
  // Saturday 2019-10-26 12:00 UTC, summer time (+02:00); two days later winter time
  // (+01:00) is in force, yet the link keeps +02:00: 14:00, not 13:00.
  const sys_seconds before_change{seconds{1'572'091'200}};
  const auto fields = end_time_fields("2 Tage 00:00", "x", before_change, 2h, k_base);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->timestamp, 1'572'091'200 + 172'800);
  // The end is 12:00 UTC on the 28th, shown at +02:00. The closing "&" in the searched text makes
  // sure that nothing follows the second stamp.
  EXPECT_NE(fields->gcal.find("dates=20191028T140000/20191028T140000&"), std::string::npos)
      << fields->gcal;
}

TEST(EndTimeFieldsTest, SubSecondsCarryAtTheFullSecond) {
  struct Case {
    const char* label;
    nanoseconds after_the_second;
    std::string text;
    std::int64_t carry;
  };
  // Both fractions are below a second, so their sum stays below two and the carry is 0 or 1: 0.5 +
  // 0.499999999 carries nothing, 0.5 + 0.5 carries 1, and 0.999999999 twice makes 1.999999998 and
  // still carries 1.
  const Case cases[] = {
      {"nothing to carry", 0ns, "0 seconds 0", 0},
      {"a nanosecond short of a second", 500ms, "0.499999999 seconds 0", 0},
      {"exactly a second", 500ms, "0.5 seconds 0", 1},
      {"nearly two seconds", 999'999'999ns, "0.999999999 seconds 0", 1},
  };
  for (const Case& c : cases) {
    const auto fields = end_time_fields(c.text, "d", k_saturday + c.after_the_second, 0s, k_base);
    ASSERT_TRUE(fields) << c.label;
    EXPECT_EQ(fields->remaining, 0) << c.label;
    EXPECT_EQ(fields->timestamp, 1'570'278'659 + c.carry) << c.label;
  }
}

TEST(EndTimeFieldsTest, NoValueBeyondTheYear9999) {
  // 9999-12-31 23:59:59 UTC, the last second shown, less 2914722 days.
  const sys_seconds last_start{seconds{1'570'319'999}};
  struct Case {
    const char* label;
    sys_seconds now;
    std::string text;
    seconds offset;
    std::optional<std::string> date;  // the end's local date in the link
  };
  // 2,914,722 days are 251,831,980,800 s; added to 1,570,319,999 they give 253,402,300,799, the
  // last second of 9999. The limit applies to local time: at +01:00 a start 3,599 s earlier is
  // already one second too late, 3,600 s earlier just fits, and at -1 s the first UTC second of
  // 10000 is still shown.
  const Case cases[] = {
      {"the last day: 9999-12-31 12:30:59", k_saturday, "2914722 Tage 00:00", 0s, "99991231"},
      {"a day later: 10000-01-01 12:30:59", k_saturday, "2914723 Tage 00:00", 0s, std::nullopt},
      {"the last second", last_start, "2914722 Tage 00:00", 0s, "99991231"},
      {"the first second of 10000", last_start + 1s, "2914722 Tage 00:00", 0s, std::nullopt},
      {"a minute too far", last_start, "2914722 Tage 00:01", 0s, std::nullopt},
      {"10000 in local time", last_start - 3599s, "2914722 Tage 00:00", 1h, std::nullopt},
      {"still 9999 in local time", last_start - 3600s, "2914722 Tage 00:00", 1h, "99991231"},
      {"10000 in UTC, 9999 in local time", last_start + 1s, "2914722 Tage 00:00", -1s, "99991231"},
      {"far beyond", k_saturday, "3000000 days 0", 0s, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto fields = end_time_fields(c.text, "x", c.now, c.offset, k_base);
    ASSERT_EQ(fields.has_value(), c.date.has_value()) << c.label;
    if (!fields) continue;
    // Holds without a carry because the clock readings and the times left are whole seconds here.
    EXPECT_EQ(fields->timestamp, c.now.time_since_epoch().count() + fields->remaining) << c.label;
    EXPECT_NE(fields->gcal.find("dates=" + *c.date + "T"), std::string::npos) << c.label;
  }
}

TEST(LocalUtcOffsetTest, FollowsTheZonesSummerTime) {
  // A zone given by its rule, so that no zone files are needed: +01:00, +02:00 from the last
  // Sunday of March 02:00 to the last Sunday of October 03:00.
  const char* saved = std::getenv("TZ");
  // Copied before setenv, which may overwrite or free the text that getenv points to.
  const std::optional<std::string> old_tz =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  ASSERT_EQ(setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1), 0);
  // Makes the C library take up the new TZ at once; localtime_r is not obliged to look at the
  // variable again by itself. In the rule the sign is reversed: CET-1 lies one hour east of UTC.
  tzset();
  struct Case {
    const char* label;
    std::int64_t unix_seconds;
    seconds offset;
  };
  const Case cases[] = {
      {"winter", 1'578'744'000, 1h},                          // 2020-01-11 12:00 UTC
      {"summer", 1'570'278'659, 2h},                          // 2019-10-05 12:30:59 UTC
      {"the last second of summer time", 1'572'137'999, 2h},  // 2019-10-27 00:59:59 UTC
      {"winter time again", 1'572'138'000, 1h},
  };
  for (const Case& c : cases) {
    // EXPECT lets the test run on to the lines that restore TZ; an ASSERT would return early and
    // leave the following tests in this zone.
    EXPECT_EQ(local_utc_offset(sys_seconds{seconds{c.unix_seconds}}), c.offset) << c.label;
  }
  if (old_tz) {
    setenv("TZ", old_tz->c_str(), 1);
  } else {
    // A TZ that was not set has to be removed and not set to an empty text, which is a setting of
    // its own and does not select the system's default zone.
    unsetenv("TZ");
  }
  tzset();
}

TEST(EndTimeFieldsTest, ReadsTheSystemClock) {
  // The same clock as the reader's: time() reads a coarser one that can lag behind it.
  const auto unix_now = [] {
    return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now())
        .time_since_epoch()
        .count();
  };
  // The reader's own clock reading falls between these two, so the timestamp is checked against a
  // range and the test does not fail when a second passes meanwhile.
  const std::int64_t before = unix_now();
  const auto fields = end_time_fields("3 Tage 04:12", "x", k_base);
  const std::int64_t after = unix_now();
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->remaining, 274'320);
  EXPECT_GE(fields->timestamp, before + 274'320);
  EXPECT_LE(fields->timestamp, after + 274'320);
  // rfind with position 0 tries the start of the text alone, which makes it a prefix test. The
  // dates after it depend on when the test runs.
  EXPECT_EQ(fields->gcal.rfind(std::string(k_base) + "/calendar/event?", 0), 0u);
}

}  // namespace
}  // namespace bidwatch
