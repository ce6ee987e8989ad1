/*
 * Checks the iCalendar text functions, the calendar feed built on them and the hiding of tokens in
 * logged request targets. Two helpers take output apart in stages, first into lines ending in CRLF
 * and then into content lines with the folds joined, so that the limits are tested on the former
 * and the values on the latter. The feed test passes line breaks and property names in through an
 * auction and counts the events and UIDs that come out.
 */
#include "server/icalendar_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/utf8.hpp"
#include "server/calendar_feed.hpp"
#include "server/console_log.hpp"

namespace bidwatch {
namespace {

// The physical lines of iCalendar text, each without its CRLF; a bare CR or LF stays in.
std::vector<std::string> physical_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // The condition assigns end before the body uses it. Each round continues two characters further
  // on, past the CRLF just found.
  for (std::size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  // The position reaches the end only if nothing follows the last CRLF. A remainder is reported
  // here but is not among the returned lines.
  EXPECT_EQ(at, text.size()) << "the text does not end in CRLF";
  return lines;
}

// The content lines of iCalendar text, folds undone.
std::vector<std::string> content_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (const std::string& line : physical_lines(text)) {
    // One leading space marks a continuation and just that one is removed, so a space belonging to
    // the value survives. The very first line has nothing to continue and is kept as it is.
    if (!line.empty() && line[0] == ' ' && !lines.empty()) {
      lines.back() += line.substr(1);
    } else {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(ICalendarTextTest, TextValuesEscapeWhatWouldEndOrSplitThem) {
  struct Case {
    std::string input;
    std::string value;
  };
  // Each control character becomes one space, so CRLF gives two, and U+0085 gives one although it
  // takes two bytes. A backslash is doubled, which keeps the typed "\n" in a path from reading as
  // a line break. The invalid byte FF turns into the replacement character EF BF BD.
  const Case cases[] = {
      {"Rennrad 28 Zoll", "Rennrad 28 Zoll"},
      {"Tisch; Eiche, massiv", "Tisch\\; Eiche\\, massiv"},
      {"C:\\Bilder\\n", "C:\\\\Bilder\\\\n"},
      {"eins\r\nBEGIN:VEVENT\r\nUID:x", "eins  BEGIN:VEVENT  UID:x"},
      {"Tab\there\x7f\xc2\x85", "Tab here  "},
      {"M\xc3\xa4rklin \xff", "M\xc3\xa4rklin \xef\xbf\xbd"},
  };
  for (const Case& c : cases) EXPECT_EQ(ical_text(c.input), c.value) << c.input;
}

TEST(ICalendarTextTest, UriValuesPercentEncodeWhatAUriCannotHold) {
  struct Case {
    std::string input;
    std::string value;
  };
  // Semicolons and commas stay as they are, unlike in text values, because a URI may contain them.
  // Characters outside ASCII are encoded byte by byte: "ä" becomes %C3%A4.
  const Case cases[] = {
      {"https://m.example/item/1?a=b&c=d;e,f#top", "https://m.example/item/1?a=b&c=d;e,f#top"},
      {"https://m.example/a b\r\nX-EVIL:1", "https://m.example/a%20b%0D%0AX-EVIL:1"},
      {"https://m.example/M\xc3\xa4rklin\"<>", "https://m.example/M%C3%A4rklin%22%3C%3E"},
  };
  for (const Case& c : cases) EXPECT_EQ(ical_uri(c.input), c.value) << c.input;
}

TEST(ICalendarTextTest, MomentsAreUtcDateTimes) {
  // The epoch itself, an ordinary date, and the last second of a leap day in a century year.
  EXPECT_EQ(ical_utc(0), "19700101T000000Z");
  EXPECT_EQ(ical_utc(1'797'780'600), "20261220T153000Z");
  EXPECT_EQ(ical_utc(951'868'799), "20000229T235959Z");
}

// Long values fold at 75 octets, never inside a character, and unfold to what they were.
TEST(ICalendarTextTest, LongLinesFoldBetweenCharacters) {
  struct Case {
    const char* label;
    std::string value;
  };
  std::string umlauts;
  for (int i = 0; i < 100; ++i) umlauts += "\xc3\xa4";  // two octets each
  std::string euros;
  for (int i = 0; i < 60; ++i) euros += "\xe2\x82\xac";  // three octets each
  // The leading x shifts the four-octet characters: after "SUMMARY:x" with 9 octets, sixteen of
  // them reach 73 and the next would end at 77, so the line must break below the limit.
  std::string emoji = "x";
  for (int i = 0; i < 40; ++i) emoji += "\xf0\x9f\x9a\xb2";  // four octets each
  const Case cases[] = {
      {"short", "Kurz"},
      {"exactly 75", std::string(75 - 8, 'a')},  // "SUMMARY:" is 8 octets
      {"76", std::string(76 - 8, 'a')},
      {"ascii", std::string(400, 'b')},
      {"two-octet", umlauts},
      {"three-octet", euros},
      {"four-octet", emoji},
  };
  for (const Case& c : cases) {
    std::string out;
    append_ical_line(out, "SUMMARY", c.value);
    // Length alone would miss a cut inside a character. Such a cut leaves invalid UTF-8 in the
    // pieces, which the second check finds.
    for (const std::string& line : physical_lines(out)) {
      EXPECT_LE(line.size(), k_ical_line_octets) << c.label;
      EXPECT_TRUE(is_valid_utf8(line)) << c.label << ": " << line;
    }
    const std::vector<std::string> unfolded = content_lines(out);
    ASSERT_EQ(unfolded.size(), 1U) << c.label;
    EXPECT_EQ(unfolded[0], "SUMMARY:" + c.value) << c.label;
  }
  // The limit without its CRLF: 8 + 67 = 75 octets stay on one line, 8 + 68 = 76 need a second.
  std::string exact;
  append_ical_line(exact, "SUMMARY", std::string(67, 'a'));
  EXPECT_EQ(physical_lines(exact).size(), 1U);
  std::string over;
  append_ical_line(over, "SUMMARY", std::string(68, 'a'));
  EXPECT_EQ(physical_lines(over).size(), 2U);
}

// A description from the marketplace that tries to end its line and begin properties or
// events of its own stays one SUMMARY and one DESCRIPTION line of its one event.
TEST(CalendarFeedTest, HostileDescriptionsStayInsideTheirValues) {
  Auction hostile;
  hostile.url = "https://m.example/item/1\r\nUID:evil\r\n";
  // The 200 letters at the end make the summary longer than one line, so escaping and folding are
  // tested together.
  hostile.desc = "Lampe\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nUID:evil\nSUMMARY:x;y,z\\ \xe2\x82\xac" +
                 std::string(200, 'w');
  hostile.price = 12.5f;
  hostile.timestamp = 1'797'780'600;
  const Account account{{{"https://m.example/list", Query{{{hostile.url, hostile}}, 12.5f}}}};
  // The given time is 80,600 s before the auction's end, so the auction is still open.
  const std::string feed = calendar_feed("alice", account, nullptr, 1'797'700'000, Language::en);

  for (const std::string& line : physical_lines(feed)) {
    EXPECT_LE(line.size(), k_ical_line_octets) << line;
    EXPECT_TRUE(is_valid_utf8(line)) << line;
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  int begins = 0;
  int uids = 0;
  std::string summary;
  std::string url;
  // Folds are undone first, so a line starting with "UID:" or "BEGIN:VEVENT" here is a real
  // property and not the middle of a folded value.
  for (const std::string& line : content_lines(feed)) {
    if (line == "BEGIN:VEVENT") ++begins;
    if (line.starts_with("UID:")) ++uids;
    if (line.starts_with("SUMMARY:")) summary = line;
    if (line.starts_with("URL:")) url = line;
  }
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(uids, 1);
  // Only the beginning is compared, so whatever the feed puts after it is left open.
  EXPECT_TRUE(summary.starts_with(
      "SUMMARY:Lampe  END:VEVENT  BEGIN:VEVENT  UID:evil SUMMARY:x\\;y\\,z\\\\ \xe2\x82\xac"))
      << summary;
  EXPECT_EQ(url, "URL:https://m.example/item/1%0D%0AUID:evil%0D%0A");
}

TEST(CalendarFeedTest, UidsDependOnAccountAndAuctionOnly) {
  const std::string uid = calendar_event_uid("alice", "https://m.example/item/1");
  EXPECT_EQ(uid.size(), 32U + std::string("@bidwatch").size());
  EXPECT_TRUE(uid.ends_with("@bidwatch")) << uid;
  // Calendar programs recognise an event by its UID, so asking again must give the same one, or a
  // refreshed feed would show the auction as a new event.
  EXPECT_EQ(calendar_event_uid("alice", "https://m.example/item/1"), uid);
  EXPECT_NE(calendar_event_uid("bob", "https://m.example/item/1"), uid);
  EXPECT_NE(calendar_event_uid("alice", "https://m.example/item/2"), uid);
  // The names are not simply put together: another split of the same bytes is another UID.
  EXPECT_NE(calendar_event_uid("ab", "c"), calendar_event_uid("a", "bc"));
}

// The request log writes a token in a query as "…" and every other target as it came.
TEST(LoggableTargetTest, TokensInTheQueryAreHidden) {
  struct Case {
    std::string target;
    std::string logged;
  };
  // The parameter name is compared after decoding but logged as written, so "%74oken" is hidden as
  // well. "tokens" is another name and keeps its value, and an empty token still gets the mark.
  // Neighbouring parameters and empty ones between "&" signs stay in place.
  const Case cases[] = {
      {"/load/alice", "/load/alice"},
      {"/api/accounts/a/history?auction=x&search=y", "/api/accounts/a/history?auction=x&search=y"},
      {"/api/accounts/a/calendar.ics?token=0123abcd", "/api/accounts/a/calendar.ics?token=…"},
      {"/api/accounts/a/calendar.ics?only=starred&token=0123&x",
       "/api/accounts/a/calendar.ics?only=starred&token=…&x"},
      {"/x?%74oken=secret&token=&tokens=1", "/x?%74oken=…&token=…&tokens=1"},
      {"/x?", "/x?"},
      {"/x?&&token=s", "/x?&&token=…"},
  };
  for (const Case& c : cases) EXPECT_EQ(loggable_target(c.target), c.logged) << c.target;
}

}  // namespace
}  // namespace bidwatch
