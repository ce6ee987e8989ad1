/*
 * Checks the words users read in alerts: titles, plain and HTML bodies, mail headers, prices,
 * moments and percentages, in German and in English. Most tests build events with auction_event(),
 * wrap them in an Alert and compare the title or body with the full expected text, so a changed
 * wording must be changed here as well. Another test reads doc/alerts.md and looks up the texts of
 * the tables in it, which ties the documentation to the code. The last one composes a whole mail
 * and takes it apart again by its line ends and parts.
 */
#include "alerts/alert_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "alerts/alert_texts.hpp"
#include "alerts/mail_message.hpp"
#include "base/utf8.hpp"
#include "support/fake_smtp_server.hpp"
#include "support/temp_dir.hpp"

#ifndef BIDWATCH_SOURCE_DIR
#error "BIDWATCH_SOURCE_DIR must name the project's source directory"
#endif

namespace bidwatch {
namespace {

// Fills in the same price, end and addresses whatever the kind. Events about a search thus carry
// an auction and a price too, and the expected bodies show that these are left out for them.
AlertEvent auction_event(EventKind kind, std::string description) {
  AlertEvent event;
  event.kind = kind;
  event.description = std::move(description);
  event.price = 1234.5f;
  event.end = 1766245928;  // Sat, 2025-12-20 15:52:08 UTC
  event.search = "https://marktplatz.example/search?q=bild";
  event.auction = "https://marktplatz.example/market/123";
  // A price movement's reference: up from 1.000,00 €, down from 1.500,00 €.
  if (kind == EventKind::price_rose) event.previous = 1000.0f;
  // With the price 1234.5 the two references give changes that need rounding: 234.5 / 1000 is
  // 23.45 %, shown as 23, and 265.5 / 1500 is 17.7 %, shown as 18.
  if (kind == EventKind::price_fell) event.previous = 1500.0f;
  return event;
}

// Each encoded-word of `header` (words folded by "\r\n "): at most 68 characters, whole
// characters of valid UTF-8 when the text was valid.
void expect_short_whole_words(const std::string& header, bool valid) {
  std::size_t start = 0;
  for (;;) {
    // For the last word `end` is npos; `end - start` is then still larger than what remains, and
    // substr cuts it to the rest of the header.
    const std::size_t end = header.find("\r\n ", start);
    const std::string word = header.substr(start, end - start);
    // Of the 68 characters the opening "=?UTF-8?B?" takes 10 and the closing "?=" 2. The 56 left
    // are base64 for at most 42 bytes of text.
    EXPECT_LE(word.size(), 68u) << word;
    EXPECT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
    // Each word is decoded on its own, so a character split between two words fails here even
    // though the joined text would read correctly.
    EXPECT_TRUE(!valid || is_valid_utf8(test::decoded_words(word))) << word;
    if (end == std::string::npos) return;
    // Steps over the three bytes of "\r\n " to the next word.
    start = end + 3;
  }
}

TEST(AlertTextTest, HeaderTextIsPlainAsciiOrWordsOfWholeCharacters) {
  std::string umlauts;
  // 60 pairs of 5 bytes make 300 bytes, too many for one word. Cutting blindly every 42 bytes
  // would go wrong at byte 84: 16 pairs end at 80, ä at 82, and the cut would fall inside the €
  // that follows.
  for (int i = 0; i < 60; ++i) umlauts += "\xc3\xa4\xe2\x82\xac";  // ä€: 2 and 3 bytes
  struct Case {
    std::string text;
    std::size_t max_plain;
    bool plain;
  };
  // Length 69 is still plain with a limit of 69, and 70 is not. Text that is ASCII must be encoded
  // all the same when it contains "=?", which a mail reader would take for an encoded word, or a
  // line break, which would begin a new header. The run of lone \xc3 bytes is not valid UTF-8 and
  // still has to come back byte for byte.
  const Case cases[] = {
      {"New auction: Lamp", std::string::npos, true},
      {std::string(69, 'a'), 69, true},
      {std::string(70, 'a'), 69, false},
      {"Preis f\xc3\xbcr Gem\xc3\xa4lde", std::string::npos, false},
      {"looks =?encoded?= but is not", std::string::npos, false},
      {"line\r\nBcc: someone@example.org", std::string::npos, false},
      {umlauts, std::string::npos, false},
      {std::string(100, 'x') + umlauts, std::string::npos, false},
      {std::string(90, '\xc3'), std::string::npos, false},
  };
  for (const Case& c : cases) {
    const std::string header = header_text(c.text, "\r\n ", c.max_plain);
    if (c.plain) {
      EXPECT_EQ(header, c.text);
      // A plain header equals its text, and the checks on encoded words below do not apply to it.
      continue;
    }
    // Decoding has to give back the exact text, including the line break of the Bcc case, which
    // now sits inside the base64 and no longer in the header itself.
    EXPECT_EQ(test::decoded_words(header), c.text) << c.text;
    expect_short_whole_words(header, is_valid_utf8(c.text));
  }
  // The whole result for one character: the bytes C3 BC become "w7w" and one "=" that fills the
  // group of four.
  EXPECT_EQ(header_text("\xc3\xbc", " "), "=?UTF-8?B?w7w=?=");
}

TEST(AlertTextTest, HtmlHoldsNoMarkupFromOutside) {
  EXPECT_EQ(html_escaped("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  // Description and addresses come from outside, so each carries something that would act as
  // markup if it were copied unchanged.
  AlertEvent event = auction_event(EventKind::new_auction, "<script>alert(1)</script> & \"Öl\"");
  event.auction = "javascript:alert(1)";
  event.search = "https://marktplatz.example/search?q=a&b=<c>";
  const std::string html = alert_html(Alert{"alice", {event}}, Language::en);
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;Öl&quot;"),
            std::string::npos)
      << html;
  // An address with another scheme such as javascript: must not become the target of a link.
  EXPECT_EQ(html.find("href=\"javascript"), std::string::npos) << html;
  // A web address does become a link, with & and the angle brackets escaped inside the attribute
  // as well.
  EXPECT_NE(html.find("<a href=\"https://marktplatz.example/search?q=a&amp;b=&lt;c&gt;\">"),
            std::string::npos)
      << html;
}

TEST(AlertTextTest, PricesAndMomentsReadAsOnTheMarketplace) {
  // Points group the thousands and a comma stands before the cents, even with English chosen.
  // Zero, negative and NaN prices read "unknown" instead of as an amount.
  const std::pair<float, std::string> prices[] = {
      {1234.5f, "1.234,50\u00a0€"}, {0.99f, "0,99\u00a0€"}, {1000000.0f, "1.000.000,00\u00a0€"},
      {12.0f, "12,00\u00a0€"},      {0.0f, "unknown"},      {-3.0f, "unknown"},
      {std::nanf(""), "unknown"},
  };
  for (const auto& [price, text] : prices)
    EXPECT_EQ(euro_price(price, Language::en), text) << price;
  // The moment is 15:52:08; the seconds are cut off, not rounded.
  EXPECT_EQ(utc_moment(1766245928, Language::en), "2025-12-20 15:52 UTC");
  // Zero means that no end is known, not the first moment of 1970.
  EXPECT_EQ(utc_moment(0, Language::en), "unknown");
}

TEST(AlertTextTest, TitlesNameTheEventAndStayShort) {
  struct Case {
    EventKind kind;
    std::string title;
  };
  // The titles of the search and test kinds leave out the description, although the event built
  // for them carries one.
  const Case cases[] = {
      {EventKind::new_auction, "New auction: Gem\xc3\xa4lde"},
      {EventKind::price_at_or_below, "Price 1.234,50\u00a0€: Gem\xc3\xa4lde"},
      {EventKind::ending_soon, "Ending soon: Gem\xc3\xa4lde"},
      {EventKind::ended, "Ended at 1.234,50\u00a0€: Gem\xc3\xa4lde"},
      {EventKind::search_failing, "A search is failing"},
      {EventKind::search_recovered, "A search works again"},
      {EventKind::test, "Test alert from bidwatch"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(alert_title(Alert{"alice", {auction_event(c.kind, "Gem\xc3\xa4lde")}}, Language::en),
              c.title)
        << to_string(c.kind);
  }
  std::string long_text;
  // 150 times the two bytes of ü is 300 bytes, enough to make the title be cut.
  for (int i = 0; i < 150; ++i) long_text += "\xc3\xbc";
  const std::string cut = alert_title(
      Alert{"alice", {auction_event(EventKind::new_auction, long_text + "\n\x01")}}, Language::en);
  // The limit is in bytes and includes the closing "…", itself three bytes. The cut must also fall
  // between characters, or half an ü would be left and the title would not be valid UTF-8.
  EXPECT_LE(cut.size(), k_max_title_bytes);
  EXPECT_TRUE(is_valid_utf8(cut));
  EXPECT_TRUE(cut.ends_with("…")) << cut;
  // Each control character becomes one blank: \r and \n give the two between a and b, and \x7f
  // gives the one at the end.
  EXPECT_EQ(alert_title(Alert{"alice", {auction_event(EventKind::new_auction, "a\r\nb\x7f")}},
                        Language::en),
            "New auction: a  b ");
}

TEST(AlertTextTest, EachEventKindHasItsBody) {
  const std::string search = "Search: https://marktplatz.example/search?q=bild\n";
  // Ends with the line break, so it completes the price line of the bodies below.
  const std::string lines = "1.234,50\u00a0€\n";
  const std::string auction = "Link: https://marktplatz.example/market/123\n";
  struct Case {
    EventKind kind;
    std::string body;
  };
  const Case cases[] = {
      {EventKind::new_auction,
       "Price: " + lines + "Ends: 2025-12-20 15:52 UTC\n" + search + auction},
      {EventKind::price_at_or_below,
       "Price: " + lines + "Ends: 2025-12-20 15:52 UTC\n" + search + auction},
      {EventKind::ending_soon,
       "Price: " + lines + "Ends: 2025-12-20 15:52 UTC\n" + search + auction},
      {EventKind::ended,
       "Final price: " + lines + "Ended: 2025-12-20 15:52 UTC\n" + search + auction},
      {EventKind::search_failing,
       "Its listing failed or showed no auctions in several update cycles in a row.\n" + search},
      {EventKind::search_recovered, "Its listing shows auctions again.\n" + search},
      {EventKind::test, "This channel works: alerts of the account {al ice} arrive here.\n"},
  };
  // The description "{price}" would show up as an amount if inserted text were read for
  // placeholders again; the same goes for the braces around the account.
  for (const Case& c : cases) {
    // An account named like a placeholder stays as it is named, its control characters blank.
    const Alert alert{"{al\x01ice}", {auction_event(c.kind, "{price}")}};
    EXPECT_EQ(alert_body(alert, Language::en), c.body) << to_string(c.kind);
  }
  EXPECT_EQ(
      alert_title(Alert{"a", {auction_event(EventKind::new_auction, "{price}")}}, Language::en),
      "New auction: {price}")
      << "a description is not read for placeholders";
}

TEST(AlertTextTest, BodyListsPriceEndSearchAndLink) {
  EXPECT_EQ(alert_body(Alert{"alice", {auction_event(EventKind::ended, "Lamp")}}, Language::en),
            "Final price: 1.234,50\u00a0€\nEnded: 2025-12-20 15:52 UTC\n"
            "Search: https://marktplatz.example/search?q=bild\n"
            "Link: https://marktplatz.example/market/123\n");
  // The event still has an auction address and a price from auction_event(), but the body names
  // only the search.
  AlertEvent failing = auction_event(EventKind::search_failing, "");
  EXPECT_EQ(alert_body(Alert{"alice", {failing}}, Language::en),
            "Its listing failed or showed no auctions in several update cycles in a row.\n"
            "Search: https://marktplatz.example/search?q=bild\n");
  // Two events turn the alert into a digest: the title gives their number, and the body gives each
  // event's own title followed by one address, the auction's for an auction and the search's for a
  // search.
  Alert digest{"alice", {auction_event(EventKind::new_auction, "Lamp"), failing}};
  EXPECT_EQ(alert_title(digest, Language::en), "2 alerts for alice");
  EXPECT_EQ(alert_body(digest, Language::en),
            "- New auction: Lamp\n  https://marktplatz.example/market/123\n"
            "- A search is failing\n  https://marktplatz.example/search?q=bild\n");
}

TEST(AlertTextTest, QuietHoursDigestSaysWhenItCameIn) {
  Alert digest{
      "alice",
      {auction_event(EventKind::new_auction, "Lamp"), auction_event(EventKind::ended, "Vase")}};
  // The flag changes the wording only: the title gets its ending and the body a first line, while
  // the entries look as in any other digest.
  digest.quiet = true;
  EXPECT_EQ(alert_title(digest, Language::en), "2 alerts for alice from the quiet hours");
  EXPECT_EQ(alert_body(digest, Language::en),
            "What came in during the quiet hours:\n"
            "- New auction: Lamp\n  https://marktplatz.example/market/123\n"
            "- Ended at 1.234,50\u00a0€: Vase\n  https://marktplatz.example/market/123\n");
  EXPECT_NE(alert_html(digest, Language::en).find("<p>What came in during the quiet hours:</p>"),
            std::string::npos);
}

TEST(AlertTextTest, DailySummaryCountsTheDayAndNamesTheFirstFew) {
  AccountDay day;
  // The count is larger than the list after it, 4 against 2 entries, so the body must print the
  // count itself and not the length of the list.
  day.new_count = 4;
  // The second entry has no description and has to read "(no description)" instead of leaving a
  // gap before its price.
  day.first_new = {{"https://m/1", "Lamp", 12.5}, {"https://m/2", "", 3.0}};
  day.change_count = 2;
  // The price before comes first and the price after second; the body prints them in that order
  // around the arrow.
  day.biggest_change = DayPriceChange{"https://m/3", "Vase", 15.0, 20.0};
  day.ended_count = 1;
  day.first_ended = {{"https://m/4", "Bild", 31.0}};
  // An alert without events that holds a day is a summary; the title and body functions then word
  // the day.
  const Alert summary{.account = "alice", .summary = day};
  EXPECT_TRUE(summary.is_summary());
  EXPECT_EQ(alert_title(summary, Language::en), "Daily summary for alice");
  EXPECT_EQ(alert_body(summary, Language::en),
            "The last 24 hours:\n"
            "New auctions: 4\n"
            "- Lamp (12,50\u00a0€)\n  Link: https://m/1\n"
            "- (no description) (3,00\u00a0€)\n  Link: https://m/2\n"
            "Price changes: 2, the biggest 15,00\u00a0€ → 20,00\u00a0€: Vase\n"
            "  Link: https://m/3\n"
            "Ended: 1\n"
            "- Bild at 31,00\u00a0€\n  Link: https://m/4\n");
  EXPECT_NE(alert_html(summary, Language::en).find("<a href=\"https://m/4\">https://m/4</a>"),
            std::string::npos);
  // A day without anything is one line, so that the user sees the summary works.
  EXPECT_EQ(alert_body(Alert{.account = "alice", .summary = AccountDay{}}, Language::en),
            "Nothing happened in the last 24 hours: no new auctions, no price changes, nothing "
            "ended.\n");
  // The amounts are written the same way in both languages; only the words around them change.
  EXPECT_EQ(alert_title(summary, Language::de), "Tägliche Zusammenfassung für alice");
  EXPECT_NE(alert_body(summary, Language::de)
                .find("Preisänderungen: 2, die größte 15,00\u00a0€ → 20,00\u00a0€: Vase\n"),
            std::string::npos);
}

// Every event kind, a digest and an empty alert read in each language as its table says.
TEST(AlertTextTest, EveryTextReadsInGermanAndInEnglish) {
  // Written out here a second time and not taken from an event, so that the expected texts do not
  // depend on the builder they check.
  const std::string search = "https://marktplatz.example/search?q=bild";
  const std::string auction = "https://marktplatz.example/market/123";
  const std::string price = "1.234,50\u00a0€";
  // What an auction's body says after its price, but for an ended one.
  const std::string ends_de =
      "\nEndet: 20.12.2025, 15:52 UTC\nSuche: " + search + "\nLink: " + auction + "\n";
  // Begins with the line break that closes the price line, so a row can put any label and amount
  // in front of it.
  const std::string ends_en =
      "\nEnds: 2025-12-20 15:52 UTC\nSearch: " + search + "\nLink: " + auction + "\n";
  struct Case {
    EventKind kind;
    Language language;
    std::string title;
    std::string body;
  };
  // One row for each kind in each language. An ended auction has its own labels for price and end,
  // and a price movement puts the previous price on a line before the current one.
  const Case cases[] = {
      {EventKind::new_auction, Language::de, "Neue Auktion: Lampe", "Preis: " + price + ends_de},
      {EventKind::new_auction, Language::en, "New auction: Lampe", "Price: " + price + ends_en},
      {EventKind::price_at_or_below, Language::de, "Preis " + price + ": Lampe",
       "Preis: " + price + ends_de},
      {EventKind::price_at_or_below, Language::en, "Price " + price + ": Lampe",
       "Price: " + price + ends_en},
      {EventKind::ending_soon, Language::de, "Endet bald: Lampe", "Preis: " + price + ends_de},
      {EventKind::ending_soon, Language::en, "Ending soon: Lampe", "Price: " + price + ends_en},
      {EventKind::ended, Language::de, "Beendet für " + price + ": Lampe",
       "Endpreis: " + price + "\nBeendet: 20.12.2025, 15:52 UTC\nSuche: " + search +
           "\nLink: " + auction + "\n"},
      {EventKind::ended, Language::en, "Ended at " + price + ": Lampe",
       "Final price: " + price + "\nEnded: 2025-12-20 15:52 UTC\nSearch: " + search +
           "\nLink: " + auction + "\n"},
      {EventKind::search_failing, Language::de, "Eine Suche klappt nicht mehr",
       "Die Ergebnisseite dieser Suche ließ sich in mehreren Aktualisierungen nacheinander "
       "nicht laden oder zeigte keine Auktionen.\nSuche: " +
           search + "\n"},
      {EventKind::search_failing, Language::en, "A search is failing",
       "Its listing failed or showed no auctions in several update cycles in a row.\nSearch: " +
           search + "\n"},
      {EventKind::search_recovered, Language::de, "Eine Suche klappt wieder",
       "Die Ergebnisseite dieser Suche zeigt wieder Auktionen.\nSuche: " + search + "\n"},
      {EventKind::search_recovered, Language::en, "A search works again",
       "Its listing shows auctions again.\nSearch: " + search + "\n"},
      {EventKind::test, Language::de, "Testnachricht von bidwatch",
       "Dieser Weg funktioniert: Benachrichtigungen des Kontos jürgen kommen hier an.\n"},
      {EventKind::test, Language::en, "Test alert from bidwatch",
       "This channel works: alerts of the account jürgen arrive here.\n"},
      {EventKind::price_rose, Language::de, "Preis um 23\u00a0% gestiegen auf " + price + ": Lampe",
       "Vorheriger Preis: 1.000,00\u00a0€\nPreis: " + price + ends_de},
      {EventKind::price_rose, Language::en, "Price up 23\u00a0% to " + price + ": Lampe",
       "Previous price: 1.000,00\u00a0€\nPrice: " + price + ends_en},
      {EventKind::price_fell, Language::de, "Preis um 18\u00a0% gefallen auf " + price + ": Lampe",
       "Vorheriger Preis: 1.500,00\u00a0€\nPreis: " + price + ends_de},
      {EventKind::price_fell, Language::en, "Price down 18\u00a0% to " + price + ": Lampe",
       "Previous price: 1.500,00\u00a0€\nPrice: " + price + ends_en},
  };
  // Nine kinds in two languages make 18 rows. Adding a kind or a language fails here until its
  // rows are written.
  ASSERT_EQ(std::size(cases), k_event_kinds.size() * k_languages.size());
  for (const Case& c : cases) {
    const Alert alert{"jürgen", {auction_event(c.kind, "Lampe")}};
    const std::string where =
        std::string(to_string(c.kind)) + " " + std::string(to_string(c.language));
    EXPECT_EQ(alert_title(alert, c.language), c.title) << where;
    EXPECT_EQ(alert_body(alert, c.language), c.body) << where;
    const std::string html = alert_html(alert, c.language);
    // The page states its language in the lang attribute, which has to follow the language of the
    // texts.
    EXPECT_NE(html.find("<html lang=\"" + std::string(to_string(c.language)) + "\">"),
              std::string::npos)
        << html;
    // The title is escaped before the search, since that is how the page must contain it.
    EXPECT_NE(html.find("<strong>" + html_escaped(c.title) + "</strong>"), std::string::npos)
        << html;
  }

  // Texts that belong to no single event kind: the title of a digest, the title of an alert
  // without events, and the words for a missing price, moment or description.
  struct Whole {
    Language language;
    std::string digest_title;
    std::string empty_title;
    std::string unknown;
    std::string no_description;
  };
  const Whole wholes[] = {
      {Language::de, "11 Benachrichtigungen für jürgen", "Benachrichtigung von bidwatch",
       "unbekannt", "Neue Auktion: (keine Beschreibung)"},
      {Language::en, "11 alerts for jürgen", "Alert from bidwatch", "unknown",
       "New auction: (no description)"},
  };
  for (const Whole& w : wholes) {
    Alert digest{"jürgen", {}};
    // Eleven equal events give the number in the digest's title.
    for (int i = 0; i < 11; ++i) digest.events.push_back(auction_event(EventKind::ended, "Uhr"));
    EXPECT_EQ(alert_title(digest, w.language), w.digest_title);
    // An entry of a digest begins with the title its event would have in an alert of its own, so
    // that title is built here and not written out again.
    EXPECT_TRUE(alert_body(digest, w.language)
                    .starts_with("- " +
                                 alert_title(Alert{"jürgen", {digest.events[0]}}, w.language) +
                                 "\n  https://marktplatz.example/market/123\n"))
        << alert_body(digest, w.language);
    EXPECT_EQ(alert_title(Alert{"jürgen", {}}, w.language), w.empty_title);
    EXPECT_EQ(euro_price(0.0f, w.language), w.unknown);
    EXPECT_EQ(utc_moment(0, w.language), w.unknown);
    EXPECT_EQ(alert_title(Alert{"jürgen", {auction_event(EventKind::new_auction, "")}}, w.language),
              w.no_description);
    AlertEvent unpriced = auction_event(EventKind::new_auction, "Uhr");
    // A price of 0 still gets its line, with the word for unknown after the label.
    unpriced.price = 0.0f;
    EXPECT_TRUE(alert_body(Alert{"jürgen", {unpriced}}, w.language).find(": " + w.unknown + "\n") !=
                std::string::npos);
  }
}

// The sign follows a no-break space (U+00A0, UTF-8 C2 A0) in either language, so that a phone
// never breaks "12,50" and "€" apart.
TEST(AlertTextTest, EuroSignFollowsANoBreakSpace) {
  for (const Language language : {Language::de, Language::en}) {
    // Spelled in bytes, so that a plain space and a no-break space, which look alike in an editor,
    // cannot be mixed up here.
    EXPECT_EQ(euro_price(12.5f, language), "12,50\xc2\xa0\xe2\x82\xac");
    // The text searched for has a plain space before the sign and must not be found in the title.
    EXPECT_EQ(alert_title(Alert{"a", {auction_event(EventKind::ended, "Lampe")}}, language)
                  .find("1.234,50 €"),
              std::string::npos)
        << "no plain space before the sign";
  }
}

// The German moment is day first, its clock and its zone as the English one's.
TEST(AlertTextTest, GermanMomentsReadDayFirst) {
  // Days and months below 10 keep their leading zero. One second after the start of 1970 is
  // already a moment and is written out, unlike 0, which reads as unknown.
  const std::pair<std::int64_t, std::string> moments[] = {
      {1766245928, "20.12.2025, 15:52 UTC"},
      {1798761600, "01.01.2027, 00:00 UTC"},
      {1, "01.01.1970, 00:00 UTC"},
  };
  for (const auto& [seconds, text] : moments) {
    EXPECT_EQ(utc_moment(seconds, Language::de), text) << seconds;
  }
  // The same second as in the table above, so that the two forms can be compared.
  EXPECT_EQ(utc_moment(1798761600, Language::en), "2027-01-01 00:00 UTC");
}

// A channel's own language wins; an empty one, or a name that is none, is the service's.
TEST(AlertTextTest, ChannelLanguageFallsBackToTheServices) {
  struct Case {
    std::string own;
    Language service;
    Language chosen;
  };
  // Names are matched exactly: "EN" is no language, and with a German service it gives German,
  // where a match without regard to case would give English.
  const Case cases[] = {
      {"", Language::de, Language::de},   {"", Language::en, Language::en},
      {"de", Language::en, Language::de}, {"en", Language::de, Language::en},
      {"fr", Language::de, Language::de}, {"EN", Language::de, Language::de},
  };
  for (const Case& c : cases) {
    AlertChannel channel;
    channel.language = c.own;
    EXPECT_EQ(language_of(channel, c.service), c.chosen) << c.own;
  }
}

// `text` of a table as doc/alerts.md shows it: "<description>", "<account>", a digest of 12,
// a price of 12,50 € (15,00 € for an ended auction), a movement of 12 %.
std::string as_documented(std::string_view text, EventKind kind) {
  // Works on a copy and replaces the placeholders one name after the other: "{count}" in a
  // digest's title becomes "12". The ended kind gets an amount of its own because the
  // documentation's example for it differs.
  std::string out(text);
  const std::pair<std::string_view, std::string> shown[] = {
      {"{description}", "<description>"},
      {"{account}", "<account>"},
      {"{count}", "12"},
      {"{price}", kind == EventKind::ended ? "15,00\u00a0€" : "12,50\u00a0€"},
      {"{change}", "12\u00a0%"},
  };
  for (const auto& [name, value] : shown) {
    for (std::size_t at = out.find(name); at != std::string::npos; at = out.find(name, at)) {
      out.replace(at, name.size(), value);
      // Goes on behind the inserted value, so that it is not searched again for the same name.
      at += value.size();
    }
  }
  return out;
}

// doc/alerts.md shows every text of both languages, and every amount with the no-break space
// the texts put before the sign.
TEST(AlertTextTest, DocumentationShowsEveryTextOfBothLanguages) {
  // The path starts at the source directory given by the build, so the test does not depend on the
  // directory it is run from.
  const std::string doc = test::read_file(std::string(BIDWATCH_SOURCE_DIR) + "/doc/alerts.md");
  // With an empty text each search below would fail; one failure here says more.
  ASSERT_FALSE(doc.empty());
  for (const AlertTexts& texts : k_alert_texts) {
    const std::string language(to_string(texts.language));
    for (const EventTexts& event : texts.events) {
      for (std::string_view text : {event.title, event.sentence}) {
        // An event without a sentence of its own has an empty text, which has nothing to look up.
        if (text.empty()) continue;
        // The backticks belong to what is searched for: the text has to stand in the documentation
        // as a whole piece of code, not merely as part of a longer sentence.
        const std::string shown = "`" + as_documented(text, event.kind) + "`";
        EXPECT_NE(doc.find(shown), std::string::npos) << language << ": " << shown;
      }
      for (std::string_view label : {event.price_label, event.end_label}) {
        if (!label.empty()) {
          // The tables hold labels without the colon, and the documentation shows them with it.
          EXPECT_NE(doc.find("`" + std::string(label) + ":`"), std::string::npos) << label;
        }
      }
    }
    for (std::string_view label :
         {texts.price_label, texts.end_label, texts.search_label, texts.link_label}) {
      EXPECT_NE(doc.find("`" + std::string(label) + ":`"), std::string::npos) << label;
    }
    for (std::string_view text : {texts.digest_title, texts.unknown, texts.no_description}) {
      // The kind matters only for "{price}"; for these texts any kind but the ended one gives the
      // same result.
      const std::string shown = "`" + as_documented(text, EventKind::test) + "`";
      EXPECT_NE(doc.find(shown), std::string::npos) << language << ": " << shown;
    }
    // The second given is 2026-12-20 15:30 UTC, so the documentation must show "20.12.2026, 15:30
    // UTC" for German and "2026-12-20 15:30 UTC" for English.
    EXPECT_NE(doc.find("`" + utc_moment(1797780600, texts.language) + "`"), std::string::npos)
        << language;
  }
  std::size_t amounts = 0;
  // Walks over each euro sign by the position of its first byte, so the bytes just before `at`
  // belong to what precedes the sign.
  for (std::size_t at = doc.find("€"); at != std::string::npos; at = doc.find("€", at + 1)) {
    // The check on `at` comes first because it keeps both indexes inside the text. A sign after a
    // blank that follows a word is allowed; only an amount must not have a plain blank.
    const bool after_digit_and_blank =
        at >= 2 && doc[at - 1] == ' ' && doc[at - 2] >= '0' && doc[at - 2] <= '9';
    // The message shows up to 20 bytes before the sign and its own three. Taking the smaller of
    // `at` and 20 keeps the unsigned subtraction from going below zero near the start.
    EXPECT_FALSE(after_digit_and_blank)
        << "a plain blank before the sign: " << doc.substr(at - std::min<std::size_t>(at, 20), 23);
    // The no-break space is two bytes, so it begins two before the sign; the third byte asked for
    // leaves room for something in front of it.
    if (at >= 3 && doc.compare(at - 2, 2, "\xc2\xa0") == 0) ++amounts;
  }
  // Without a least number the loop would also pass on a documentation that shows no amounts at
  // all.
  EXPECT_GE(amounts, 4u);
  EXPECT_NE(doc.find("no-break space"), std::string::npos);
}

TEST(AlertTextTest, PriceMovementsSayHowFarFromWhichPrice) {
  struct Case {
    EventKind kind;
    float previous;
    float price;
    std::string title;
  };
  // The change is measured against the previous price: from 40 to 34 it is 6 / 40 = 15 %, not 6 /
  // 34. A decimal is shown where it says something, as in 2,5 and 0,1, and left out when it is
  // zero, as in 5. A previous price of 0 allows no percentage, so the title says unknown. The
  // direction is in the words, and the number carries no sign.
  const Case cases[] = {
      {EventKind::price_rose, 20.0f, 22.4f, "Price up 12\u00a0% to 22,40\u00a0€: Lamp"},
      {EventKind::price_rose, 20.0f, 20.5f, "Price up 2,5\u00a0% to 20,50\u00a0€: Lamp"},
      {EventKind::price_rose, 20.0f, 21.0f, "Price up 5\u00a0% to 21,00\u00a0€: Lamp"},
      {EventKind::price_rose, 10.0f, 35.0f, "Price up 250\u00a0% to 35,00\u00a0€: Lamp"},
      {EventKind::price_fell, 1000.0f, 999.0f, "Price down 0,1\u00a0% to 999,00\u00a0€: Lamp"},
      {EventKind::price_fell, 40.0f, 34.0f, "Price down 15\u00a0% to 34,00\u00a0€: Lamp"},
      {EventKind::price_fell, 0.0f, 34.0f, "Price down unknown to 34,00\u00a0€: Lamp"},
  };
  for (const Case& c : cases) {
    AlertEvent event = auction_event(c.kind, "Lamp");
    // Replaces the reference set by auction_event(), which fits only the price 1234.5.
    event.previous = c.previous;
    event.price = c.price;
    EXPECT_EQ(alert_title(Alert{"alice", {event}}, Language::en), c.title)
        << c.previous << " " << c.price;
  }
  AlertEvent fell = auction_event(EventKind::price_fell, "Lamp");
  fell.previous = 1500.0f;
  EXPECT_EQ(alert_body(Alert{"alice", {fell}}, Language::en),
            "Previous price: 1.500,00\u00a0€\nPrice: 1.234,50\u00a0€\n"
            "Ends: 2025-12-20 15:52 UTC\n"
            "Search: https://marktplatz.example/search?q=bild\n"
            "Link: https://marktplatz.example/market/123\n");
}

TEST(AlertTextTest, ComposedMailHasShortLinesAndBothParts) {
  MailMessage message;
  message.from = "bidwatch@example.org";
  message.to = "max@example.org";
  // "Subject: " and 80 letters would be 89 characters, more than the 78 allowed below, so the
  // subject has to be encoded although it is plain ASCII.
  message.subject = std::string(80, 'a');
  message.text = "one\ntwo\n";
  message.html = "<p>one</p>";
  message.date = 1766245928;
  // Only the part before the @; the mail takes the domain after it from the sender's address.
  message.id = "1766245928.1.42.bidwatch";
  const std::string mail = composed_mail(message);
  EXPECT_NE(mail.find("Date: Sat, 20 Dec 2025 15:52:08 +0000\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Message-ID: <1766245928.1.42.bidwatch@example.org>\r\n"), std::string::npos)
      << mail;
  EXPECT_NE(mail.find("Subject: =?UTF-8?B?"), std::string::npos) << mail;
  // Goes from line end to line end and measures each line without its "\r\n". Base64 text and the
  // folded subject must both keep to the 78 characters.
  for (std::size_t start = 0, end = 0; (end = mail.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 78u) << mail.substr(start, end - start);
  }
  const std::size_t text = mail.find("Content-Type: text/plain; charset=utf-8");
  ASSERT_NE(text, std::string::npos);
  // The part's headers end at the first empty line, and its content begins after those four bytes.
  const std::size_t body = mail.find("\r\n\r\n", text) + 4;
  // Base64 has no hyphen, so the first "--" after the content starts the boundary line. The
  // decoded text has "\r\n" where the message had "\n", as mail asks for.
  EXPECT_EQ(test::decode_base64(mail.substr(body, mail.find("--", body) - body)), "one\r\ntwo\r\n");
}

}  // namespace
}  // namespace bidwatch
