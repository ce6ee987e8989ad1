#include "alerts/alert_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "alerts/mail_message.hpp"
#include "base/utf8.hpp"
#include "support/fake_smtp_server.hpp"

namespace bidwatch {
namespace {

AlertEvent auction_event(EventKind kind, std::string description) {
  AlertEvent event;
  event.kind = kind;
  event.description = std::move(description);
  event.price = 1234.5f;
  event.end = 1766245928;  // Sat, 2025-12-20 15:52:08 UTC
  event.search = "https://marktplatz.example/search?q=bild";
  event.auction = "https://marktplatz.example/market/123";
  return event;
}

// Each encoded-word of `header` (words folded by "\r\n "): at most 68 characters, whole
// characters of valid UTF-8 when the text was valid.
void expect_short_whole_words(const std::string& header, bool valid) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = header.find("\r\n ", start);
    const std::string word = header.substr(start, end - start);
    EXPECT_LE(word.size(), 68u) << word;
    EXPECT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
    EXPECT_TRUE(!valid || is_valid_utf8(test::decoded_words(word))) << word;
    if (end == std::string::npos) return;
    start = end + 3;
  }
}

TEST(AlertTextTest, HeaderTextIsPlainAsciiOrWordsOfWholeCharacters) {
  std::string umlauts;
  for (int i = 0; i < 60; ++i) umlauts += "\xc3\xa4\xe2\x82\xac";  // ä€: 2 and 3 bytes
  struct Case {
    std::string text;
    std::size_t max_plain;
    bool plain;
  };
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
      continue;
    }
    EXPECT_EQ(test::decoded_words(header), c.text) << c.text;
    expect_short_whole_words(header, is_valid_utf8(c.text));
  }
  EXPECT_EQ(header_text("\xc3\xbc", " "), "=?UTF-8?B?w7w=?=");
}

TEST(AlertTextTest, HtmlHoldsNoMarkupFromOutside) {
  EXPECT_EQ(html_escaped("<a href=\"x\">'&'</a>"),
            "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  AlertEvent event = auction_event(EventKind::new_auction, "<script>alert(1)</script> & \"Öl\"");
  event.auction = "javascript:alert(1)";
  event.search = "https://marktplatz.example/search?q=a&b=<c>";
  const std::string html = alert_html(Alert{"alice", {event}});
  EXPECT_EQ(html.find("<script"), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;Öl&quot;"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("href=\"javascript"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"https://marktplatz.example/search?q=a&amp;b=&lt;c&gt;\">"),
            std::string::npos)
      << html;
}

TEST(AlertTextTest, PricesAndMomentsReadAsOnTheMarketplace) {
  const std::pair<float, std::string> prices[] = {
      {1234.5f, "1.234,50\u00a0€"}, {0.99f, "0,99\u00a0€"}, {1000000.0f, "1.000.000,00\u00a0€"},
      {12.0f, "12,00\u00a0€"},      {0.0f, "unknown"},      {-3.0f, "unknown"},
      {std::nanf(""), "unknown"},
  };
  for (const auto& [price, text] : prices) EXPECT_EQ(euro_price(price), text) << price;
  EXPECT_EQ(utc_moment(1766245928), "2025-12-20 15:52 UTC");
  EXPECT_EQ(utc_moment(0), "unknown");
}

TEST(AlertTextTest, TitlesNameTheEventAndStayShort) {
  struct Case {
    EventKind kind;
    std::string title;
  };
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
    EXPECT_EQ(alert_title(Alert{"alice", {auction_event(c.kind, "Gem\xc3\xa4lde")}}), c.title)
        << to_string(c.kind);
  }
  std::string long_text;
  for (int i = 0; i < 150; ++i) long_text += "\xc3\xbc";
  const std::string cut =
      alert_title(Alert{"alice", {auction_event(EventKind::new_auction, long_text + "\n\x01")}});
  EXPECT_LE(cut.size(), k_max_title_bytes);
  EXPECT_TRUE(is_valid_utf8(cut));
  EXPECT_TRUE(cut.ends_with("…")) << cut;
  EXPECT_EQ(alert_title(Alert{"alice", {auction_event(EventKind::new_auction, "a\r\nb\x7f")}}),
            "New auction: a  b ");
}

TEST(AlertTextTest, EachEventKindHasItsBody) {
  const std::string search = "Search: https://marktplatz.example/search?q=bild\n";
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
  for (const Case& c : cases) {
    // An account named like a placeholder stays as it is named, its control characters blank.
    const Alert alert{"{al\x01ice}", {auction_event(c.kind, "{price}")}};
    EXPECT_EQ(alert_body(alert), c.body) << to_string(c.kind);
  }
  EXPECT_EQ(alert_title(Alert{"a", {auction_event(EventKind::new_auction, "{price}")}}),
            "New auction: {price}")
      << "a description is not read for placeholders";
}

TEST(AlertTextTest, BodyListsPriceEndSearchAndLink) {
  EXPECT_EQ(alert_body(Alert{"alice", {auction_event(EventKind::ended, "Lamp")}}),
            "Final price: 1.234,50\u00a0€\nEnded: 2025-12-20 15:52 UTC\n"
            "Search: https://marktplatz.example/search?q=bild\n"
            "Link: https://marktplatz.example/market/123\n");
  AlertEvent failing = auction_event(EventKind::search_failing, "");
  EXPECT_EQ(alert_body(Alert{"alice", {failing}}),
            "Its listing failed or showed no auctions in several update cycles in a row.\n"
            "Search: https://marktplatz.example/search?q=bild\n");
  Alert digest{"alice", {auction_event(EventKind::new_auction, "Lamp"), failing}};
  EXPECT_EQ(alert_title(digest), "2 alerts for alice");
  EXPECT_EQ(alert_body(digest),
            "- New auction: Lamp\n  https://marktplatz.example/market/123\n"
            "- A search is failing\n  https://marktplatz.example/search?q=bild\n");
}

TEST(AlertTextTest, PriceMovementsSayHowFarFromWhichPrice) {
  struct Case {
    EventKind kind;
    float previous;
    float price;
    std::string title;
  };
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
    event.previous = c.previous;
    event.price = c.price;
    EXPECT_EQ(alert_title(Alert{"alice", {event}}), c.title) << c.previous << " " << c.price;
  }
  AlertEvent fell = auction_event(EventKind::price_fell, "Lamp");
  fell.previous = 1500.0f;
  EXPECT_EQ(alert_body(Alert{"alice", {fell}}),
            "Previous price: 1.500,00\u00a0€\nPrice: 1.234,50\u00a0€\n"
            "Ends: 2025-12-20 15:52 UTC\n"
            "Search: https://marktplatz.example/search?q=bild\n"
            "Link: https://marktplatz.example/market/123\n");
}

TEST(AlertTextTest, ComposedMailHasShortLinesAndBothParts) {
  MailMessage message;
  message.from = "bidwatch@example.org";
  message.to = "max@example.org";
  message.subject = std::string(80, 'a');
  message.text = "one\ntwo\n";
  message.html = "<p>one</p>";
  message.date = 1766245928;
  message.id = "1766245928.1.42.bidwatch";
  const std::string mail = composed_mail(message);
  EXPECT_NE(mail.find("Date: Sat, 20 Dec 2025 15:52:08 +0000\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Message-ID: <1766245928.1.42.bidwatch@example.org>\r\n"), std::string::npos)
      << mail;
  EXPECT_NE(mail.find("Subject: =?UTF-8?B?"), std::string::npos) << mail;
  for (std::size_t start = 0, end = 0; (end = mail.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 78u) << mail.substr(start, end - start);
  }
  const std::size_t text = mail.find("Content-Type: text/plain; charset=utf-8");
  ASSERT_NE(text, std::string::npos);
  const std::size_t body = mail.find("\r\n\r\n", text) + 4;
  EXPECT_EQ(test::decode_base64(mail.substr(body, mail.find("--", body) - body)), "one\r\ntwo\r\n");
}

}  // namespace
}  // namespace bidwatch
