/*
 * Drives the sender against fake HTTP and SMTP servers on the loopback address, for ntfy, webhook
 * and e-mail channels. Helpers build a fixed event, a digest, a channel and the mail settings; a
 * test sends and then reads what the fakes recorded, by position, so the order of the sends
 * matters. Beyond the messages themselves the tests cover the language chosen, time limits, the
 * address policy, channels that are refused before sending, and error lines that keep secrets out.
 */
#include "alerts/curl_alert_sender.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/captured_output.hpp"
#include "support/fake_market.hpp"
#include "support/fake_receiver.hpp"
#include "support/fake_smtp_server.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::FakeReceiver;
using test::FakeRequest;
using test::FakeSmtpServer;

// Needs encoding in a mail's subject and in ntfy's title, as it goes beyond ASCII, and escaping in
// HTML, because of the tag and the ampersand.
const std::string k_description =
    "Gem\xc3\xa4lde \xe2\x80\x9eM\xc3\xbcller\xe2\x80\x9c <b>\xc3\x96l</b> & Rahmen";

// Both the search and the auction are set for every kind, so a test can see which of the two the
// sender picks as the link.
AlertEvent auction_event(EventKind kind = EventKind::price_at_or_below) {
  AlertEvent event;
  event.kind = kind;
  event.rule_id = 7;
  event.account = "alice";
  event.search = "https://marktplatz.example/search?q=bild";
  event.auction = "https://marktplatz.example/market/123";
  event.description = k_description;
  event.picture = "https://marktplatz.example/market/images/123.jpg";
  // 1234.5 is exact in a float, so the webhook's JSON can be expected to hold these very digits.
  event.price = 1234.5f;
  // 15:52:08 UTC on 20 December 2025; the messages show it to the minute.
  event.end = 1766245928;
  return event;
}

Alert single(AlertEvent event = auction_event()) { return Alert{"alice", {std::move(event)}}; }

// What a send gave: no value when it went through, else its error line.
std::optional<std::string> error_of(const Status& sent) {
  if (sent) return std::nullopt;
  return sent.message();
}

// Even events are new auctions and odd ones have ended: of twelve, event 0 is new and event 11 has
// ended.
Alert digest(std::size_t count) {
  Alert alert{"alice", {}};
  for (std::size_t i = 0; i < count; ++i) {
    AlertEvent event = auction_event(i % 2 == 0 ? EventKind::new_auction : EventKind::ended);
    event.auction += "-" + std::to_string(i);
    alert.events.push_back(event);
  }
  return alert;
}

AlertChannel channel_to(ChannelKind kind, std::string address, std::string secret = "") {
  AlertChannel channel;
  channel.id = 3;
  channel.account = "alice";
  channel.kind = kind;
  channel.address = std::move(address);
  channel.secret = std::move(secret);
  // Set here because sender_for_tests gives the sender no language, and its default is German.
  // Tests of the language overwrite it.
  channel.language = "en";
  return channel;
}

// A sender that may reach the fakes on 127.0.0.1, with short limits.
CurlAlertSender sender_for_tests(SmtpSettings smtp = {}) {
  return CurlAlertSender(std::move(smtp), AddressPolicy::open(), SendLimits{2s, 5s});
}

// The user name and password are always filled in, so a test can check that a login took place or
// that none was tried.
SmtpSettings smtp_of(const FakeSmtpServer& server, SmtpSecurity security = SmtpSecurity::none) {
  SmtpSettings smtp;
  smtp.url = server.url();
  smtp.user = "alerts";
  smtp.password = "smtp-password-9f3";
  smtp.from = "bidwatch@example.org";
  smtp.security = security;
  return smtp;
}

// The decoded content of the MIME part of `type` in `data`.
std::string mime_part(const std::string& data, const std::string& type) {
  // The part's header ends at the first blank line after its Content-Type, hence the 4 bytes
  // skipped, and its content ends before the next boundary. Base64 has no "-", so the "--" cannot
  // come from the content. A part that is missing or cut off gives an empty string.
  const std::size_t head = data.find("Content-Type: " + type + "; charset=utf-8\r\n");
  if (head == std::string::npos) return {};
  const std::size_t body = data.find("\r\n\r\n", head);
  const std::size_t end = data.find("\r\n--", body);
  if (body == std::string::npos || end == std::string::npos) return {};
  return test::decode_base64(data.substr(body + 4, end - body - 4));
}

// The value of header `name` of a mail's head, its folds undone.
std::string mail_header(const std::string& data, const std::string& name) {
  // Looks for the line break before the name, so that the name is not found inside another line.
  // Callers put one in front of the data, or the mail's very first header would be missed.
  const std::size_t start = data.find("\r\n" + name + ": ");
  if (start == std::string::npos) return {};
  std::string value;
  // The 4 stands for the line break before the name and the ": " after it: for "\r\nTo: a" found
  // at 0 the value starts at 6.
  std::size_t at = start + name.size() + 4;
  for (;;) {
    const std::size_t end = data.find("\r\n", at);
    value += data.substr(at, end - at);
    // A next line that begins with a space continues the value. Only the line break is dropped and
    // the space stays, so the parts remain separate.
    if (data.compare(end + 2, 1, " ") != 0) return value;
    at = end + 2;
  }
}

TEST(CurlAlertSenderTest, NtfyReceivesTheTextAndItsHeaders) {
  FakeReceiver ntfy;
  auto sender = sender_for_tests();
  AlertChannel channel = channel_to(ChannelKind::ntfy, ntfy.url("/bidwatch-alice"), "tk_abc123");
  // Beyond ntfy's highest priority, which is 5, and expected to arrive as that.
  channel.priority = 9;
  ASSERT_EQ(error_of(sender.send(channel, single())), std::nullopt);
  // Without a secret there must be no Authorization header; the fake gives an empty string for a
  // header it did not get.
  channel.secret.clear();
  channel.priority = 2;
  ASSERT_EQ(error_of(sender.send(channel, single(auction_event(EventKind::search_failing)))),
            std::nullopt);

  const auto requests = ntfy.requests();
  ASSERT_EQ(requests.size(), 2u);
  const FakeRequest& price = requests[0];
  EXPECT_EQ(price.method, "POST");
  EXPECT_EQ(price.target, "/bidwatch-alice");
  // A header cannot carry the umlauts as they are, so the title comes as encoded-words. The plain
  // ASCII title of the second request is compared undecoded.
  EXPECT_EQ(test::decoded_words(price.header("title")), "Price 1.234,50\u00a0€: " + k_description);
  EXPECT_EQ(price.header("priority"), "5");
  EXPECT_EQ(price.header("tags"), "moneybag,price_at_or_below");
  EXPECT_EQ(price.header("click"), "https://marktplatz.example/market/123");
  EXPECT_EQ(price.header("attach"), "https://marktplatz.example/market/images/123.jpg");
  EXPECT_EQ(price.header("authorization"), "Bearer tk_abc123");
  EXPECT_EQ(price.header("content-type"), "text/plain; charset=utf-8");
  // The title is not repeated in the body, since ntfy shows the header above it.
  EXPECT_EQ(price.body,
            "Price: 1.234,50\u00a0€\nEnds: 2025-12-20 15:52 UTC\n"
            "Search: https://marktplatz.example/search?q=bild\n"
            "Link: https://marktplatz.example/market/123\n");

  const FakeRequest& failing = requests[1];
  EXPECT_EQ(failing.header("title"), "A search is failing");
  EXPECT_EQ(failing.header("priority"), "2");
  // A failing search has no auction to open, so the link leads to the search, though the event
  // holds an auction's address as well.
  EXPECT_EQ(failing.header("click"), "https://marktplatz.example/search?q=bild");
  EXPECT_EQ(failing.header("authorization"), "");
}

TEST(CurlAlertSenderTest, WebhookReceivesTheEventAsJsonWithItsSecret) {
  FakeReceiver hook;
  auto sender = sender_for_tests();
  AlertChannel channel = channel_to(ChannelKind::webhook, hook.url("/hook?id=1"), "s3cr3t-value");
  AlertEvent unknown_end = auction_event(EventKind::new_auction);
  // An end of 0 means that it is not known, and an empty picture that there is none. Both must
  // arrive as null and not as 0 or an empty string.
  unknown_end.end = 0;
  unknown_end.picture.clear();
  ASSERT_EQ(error_of(sender.send(channel, single())), std::nullopt);
  // A header name of the channel's own replaces the default x-bidwatch-secret. The value is sent
  // as it stands, so "Bearer " has to be part of the secret.
  channel.secret_header = "Authorization";
  channel.secret = "Bearer hook-token";
  ASSERT_EQ(error_of(sender.send(channel, single(unknown_end))), std::nullopt);

  const auto requests = hook.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/hook?id=1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("x-bidwatch-secret"), "s3cr3t-value");
  // Compared as text, not parsed, which fixes the order of the keys, the form of the numbers and
  // the description in plain UTF-8. There is no "previous" key, as this event is no price
  // movement.
  EXPECT_EQ(requests[0].body,
            "{\"event\":\"price_at_or_below\",\"account\":\"alice\",\"search\":\"https://"
            "marktplatz.example/search?q=bild\",\"auction\":\"https://marktplatz.example/market/"
            "123\",\"description\":\"" +
                k_description +
                "\",\"price\":1234.5,\"end\":1766245928,\"link\":\"https://marktplatz.example/"
                "market/123\",\"picture\":\"https://marktplatz.example/market/images/123.jpg\"}");
  EXPECT_EQ(requests[1].header("authorization"), "Bearer hook-token");
  EXPECT_EQ(requests[1].header("x-bidwatch-secret"), "");
  const auto second = boost::json::parse(requests[1].body).as_object();
  EXPECT_EQ(second.at("event"), "new_auction");
  EXPECT_TRUE(second.at("end").is_null());
  EXPECT_TRUE(second.at("picture").is_null());
}

TEST(CurlAlertSenderTest, WebhookOfAPriceMovementCarriesThePreviousPrice) {
  FakeReceiver hook;
  auto sender = sender_for_tests();
  AlertEvent rose = auction_event(EventKind::price_rose);
  rose.previous = 1000.0f;
  ASSERT_EQ(
      error_of(sender.send(channel_to(ChannelKind::webhook, hook.url("/hook")), single(rose))),
      std::nullopt);
  const auto requests = hook.requests();
  ASSERT_EQ(requests.size(), 1u);
  // Searched as text, so the place of "previous" between price and end counts, as does 1000.0
  // being written with its decimal.
  EXPECT_NE(requests[0].body.find(R"("price":1234.5,"previous":1000.0,"end":1766245928)"),
            std::string::npos)
      << requests[0].body;
}

// What each kind of event sends: ntfy's tags and link, and the webhook's event name and link.
TEST(CurlAlertSenderTest, EachEventKindHasItsTagsAndLink) {
  const std::string search = "https://marktplatz.example/search?q=bild";
  const std::string auction = "https://marktplatz.example/market/123";
  struct Case {
    EventKind kind;
    std::string tags;
    std::string link;
  };
  // The two search kinds link to the search, all others to the auction, the test alert included.
  // The second tag is the event's name, the same one the webhook sends.
  const Case cases[] = {
      {EventKind::new_auction, "sparkles,new_auction", auction},
      {EventKind::price_at_or_below, "moneybag,price_at_or_below", auction},
      {EventKind::ending_soon, "hourglass,ending_soon", auction},
      {EventKind::ended, "checkered_flag,ended", auction},
      {EventKind::search_failing, "warning,search_failing", search},
      {EventKind::search_recovered, "white_check_mark,search_recovered", search},
      {EventKind::test, "test_tube,test", auction},
      {EventKind::price_rose, "chart_with_upwards_trend,price_rose", auction},
      {EventKind::price_fell, "chart_with_downwards_trend,price_fell", auction},
  };
  FakeReceiver receiver;
  auto sender = sender_for_tests();
  for (const Case& c : cases) {
    const Alert alert = single(auction_event(c.kind));
    // Each case makes two requests, ntfy's first: case i is found at 2 * i and its webhook at 2 *
    // i + 1.
    ASSERT_EQ(error_of(sender.send(channel_to(ChannelKind::ntfy, receiver.url("/t")), alert)),
              std::nullopt);
    ASSERT_EQ(error_of(sender.send(channel_to(ChannelKind::webhook, receiver.url("/h")), alert)),
              std::nullopt);
  }
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2 * std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(requests[2 * i].header("tags"), c.tags);
    EXPECT_EQ(requests[2 * i].header("click"), c.link) << c.tags;
    const boost::json::object hook = boost::json::parse(requests[2 * i + 1].body).as_object();
    EXPECT_EQ(hook.at("event").as_string(), to_string(c.kind));
    EXPECT_EQ(hook.at("link").as_string(), c.link) << c.tags;
  }
}

TEST(CurlAlertSenderTest, DigestCarriesEveryEvent) {
  FakeReceiver receiver;
  auto sender = sender_for_tests();
  // Twelve events put a number of two digits at the end, so "-11" shows that the last one is there
  // and not a cut list.
  const Alert twelve = digest(12);
  ASSERT_EQ(error_of(sender.send(channel_to(ChannelKind::webhook, receiver.url("/hook")), twelve)),
            std::nullopt);
  ASSERT_EQ(error_of(sender.send(channel_to(ChannelKind::ntfy, receiver.url("/topic")), twelve)),
            std::nullopt);
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 2u);

  const auto hook = boost::json::parse(requests[0].body).as_object();
  // A digest has its own event name and puts the single events in a list, each with its own name
  // and link.
  EXPECT_EQ(hook.at("event"), "digest");
  EXPECT_EQ(hook.at("account"), "alice");
  const auto& events = hook.at("events").as_array();
  ASSERT_EQ(events.size(), 12u);
  EXPECT_EQ(events[0].as_object().at("event"), "new_auction");
  EXPECT_EQ(events[11].as_object().at("event"), "ended");
  EXPECT_EQ(events[11].as_object().at("link"), "https://marktplatz.example/market/123-11");

  const FakeRequest& ntfy = requests[1];
  EXPECT_EQ(ntfy.header("title"), "12 alerts for alice");
  EXPECT_EQ(ntfy.header("tags"), "bell");
  // Several events have no common auction to open and no common picture, so neither header is
  // sent.
  EXPECT_EQ(ntfy.header("click"), "");
  EXPECT_EQ(ntfy.header("attach"), "");
  ASSERT_TRUE(ntfy.body.starts_with("- ")) << ntfy.body;
  // Starts at 1 because the first entry has no line break before it, which the check above makes
  // sure of; the loop counts those that follow one.
  std::size_t entries = 1;
  for (std::size_t at = ntfy.body.find("\n- "); at != std::string::npos;
       at = ntfy.body.find("\n- ", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 12u) << ntfy.body;
  EXPECT_NE(ntfy.body.find("https://marktplatz.example/market/123-11\n"), std::string::npos);
}

TEST(CurlAlertSenderTest, EmailArrivesAsTextAndHtmlWithAnEncodedSubject) {
  FakeSmtpServer smtp;
  auto sender = sender_for_tests(smtp_of(smtp));
  ASSERT_EQ(error_of(sender.send(channel_to(ChannelKind::email, "max@example.org"), single())),
            std::nullopt);
  const auto messages = smtp.messages();
  ASSERT_EQ(messages.size(), 1u);
  const test::FakeMail& mail = messages[0];
  EXPECT_EQ(mail.from, "bidwatch@example.org");
  EXPECT_EQ(mail.recipients, std::vector<std::string>{"max@example.org"});
  EXPECT_EQ(mail.user, "alerts");
  EXPECT_EQ(mail.password, "smtp-password-9f3");

  const std::string& data = mail.data;
  // The line break in front lets mail_header find the first header of the mail too.
  EXPECT_EQ(mail_header("\r\n" + data, "From"), "bidwatch <bidwatch@example.org>");
  EXPECT_EQ(mail_header("\r\n" + data, "To"), "<max@example.org>");
  const std::string subject = mail_header("\r\n" + data, "Subject");
  // The subject must be encoded in the mail itself and, once decoded, give back the whole title,
  // even where it was folded over several lines.
  EXPECT_TRUE(subject.starts_with("=?UTF-8?B?")) << subject;
  EXPECT_EQ(test::decoded_words(subject), "Price 1.234,50\u00a0€: " + k_description);
  EXPECT_TRUE(mail_header("\r\n" + data, "Content-Type")
                  .starts_with("multipart/alternative; boundary=\"=_bidwatch_"))
      << data;
  // Goes through the mail line by line; 78 characters, not counting the line break, is the length
  // the mail standard recommends. It covers folded headers and the base64 lines of both parts
  // alike.
  for (std::size_t start = 0, end = 0; (end = data.find("\r\n", start)) != std::string::npos;
       start = end + 2) {
    EXPECT_LE(end - start, 78u) << data.substr(start, end - start);
  }

  const std::string text = mime_part(data, "text/plain");
  // The text part begins with the title and a blank line, so it can be read without the subject.
  // Its lines end in CRLF, unlike ntfy's.
  EXPECT_NE(text.find("Price 1.234,50\u00a0€: " + k_description + "\r\n\r\nPrice: "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Link: https://marktplatz.example/market/123\r\n"), std::string::npos);
  const std::string html = mime_part(data, "text/html");
  // The description must show its tag as text; the "<b>" looked for next would mean that it had
  // become markup.
  EXPECT_NE(html.find("Gem\xc3\xa4lde \xe2\x80\x9eM\xc3\xbcller\xe2\x80\x9c "
                      "&lt;b&gt;\xc3\x96l&lt;/b&gt; &amp; Rahmen"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  EXPECT_NE(html.find("<a href=\"https://marktplatz.example/market/123\">"), std::string::npos)
      << html;
}

// A header's text as a person reads it: its encoded-words decoded, plain text as it is.
std::string header_shown(const std::string& header) {
  return header.starts_with("=?UTF-8?B?") ? test::decoded_words(header) : header;
}

// Each event kind, a digest and the test alert reach ntfy and e-mail in the channel's
// language: the title (ntfy's Title header, the mail's Subject) and the body's first line.
TEST(CurlAlertSenderTest, NtfyAndMailSpeakTheChannelsLanguage) {
  const std::string price = "1.234,50\u00a0€";
  const std::string end_de = "\nEndet: 20.12.2025, 15:52 UTC\n";
  const std::string end_en = "\nEnds: 2025-12-20 15:52 UTC\n";
  struct Case {
    std::optional<EventKind> kind;  // none: a digest of 12
    std::string language;
    std::string title;
    std::string line;   // the body's first line
    // The empty default lets a case leave it out, and the check below is then skipped.
    std::string end{};  // a line the body holds as well, when not empty
  };
  // The price is written the same way in both languages, but the date is not: "20.12.2025, 15:52
  // UTC" against "2025-12-20 15:52 UTC". The digest's line is its first entry, event 0, a new
  // auction.
  const Case cases[] = {
      {EventKind::new_auction, "de", "Neue Auktion: " + k_description, "Preis: " + price, end_de},
      {EventKind::new_auction, "en", "New auction: " + k_description, "Price: " + price, end_en},
      {EventKind::price_at_or_below, "de", "Preis " + price + ": " + k_description,
       "Preis: " + price},
      {EventKind::price_at_or_below, "en", "Price " + price + ": " + k_description,
       "Price: " + price},
      {EventKind::ending_soon, "de", "Endet bald: " + k_description, "Preis: " + price},
      {EventKind::ending_soon, "en", "Ending soon: " + k_description, "Price: " + price},
      {EventKind::ended, "de", "Beendet für " + price + ": " + k_description, "Endpreis: " + price},
      {EventKind::ended, "en", "Ended at " + price + ": " + k_description, "Final price: " + price},
      {EventKind::search_failing, "de", "Eine Suche klappt nicht mehr",
       "Die Ergebnisseite dieser Suche ließ sich in mehreren Aktualisierungen nacheinander "
       "nicht laden oder zeigte keine Auktionen."},
      {EventKind::search_failing, "en", "A search is failing",
       "Its listing failed or showed no auctions in several update cycles in a row."},
      {EventKind::search_recovered, "de", "Eine Suche klappt wieder",
       "Die Ergebnisseite dieser Suche zeigt wieder Auktionen."},
      {EventKind::search_recovered, "en", "A search works again",
       "Its listing shows auctions again."},
      {EventKind::test, "de", "Testnachricht von bidwatch",
       "Dieser Weg funktioniert: Benachrichtigungen des Kontos alice kommen hier an."},
      {EventKind::test, "en", "Test alert from bidwatch",
       "This channel works: alerts of the account alice arrive here."},
      {std::nullopt, "de", "12 Benachrichtigungen für alice", "- Neue Auktion: " + k_description},
      {std::nullopt, "en", "12 alerts for alice", "- New auction: " + k_description},
  };
  FakeReceiver ntfy;
  FakeSmtpServer smtp;
  auto sender = sender_for_tests(smtp_of(smtp));
  for (const Case& c : cases) {
    const Alert alert = c.kind ? single(auction_event(*c.kind)) : digest(12);
    AlertChannel phone = channel_to(ChannelKind::ntfy, ntfy.url("/t"));
    AlertChannel mail = channel_to(ChannelKind::email, "max@example.org");
    // Replaces the "en" that channel_to sets.
    phone.language = mail.language = c.language;
    ASSERT_EQ(error_of(sender.send(phone, alert)), std::nullopt) << c.title;
    ASSERT_EQ(error_of(sender.send(mail, alert)), std::nullopt) << c.title;
  }
  const auto pushed = ntfy.requests();
  const auto mails = smtp.messages();
  ASSERT_EQ(pushed.size(), std::size(cases));
  ASSERT_EQ(mails.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(header_shown(pushed[i].header("title")), c.title);
    // Takes the text before the first line break; a body without one is compared whole.
    EXPECT_EQ(pushed[i].body.substr(0, pushed[i].body.find('\n')), c.line) << c.title;
    EXPECT_EQ(header_shown(mail_header("\r\n" + mails[i].data, "Subject")), c.title);
    // The mail's text has the title and a blank line before the line that comes first in ntfy's
    // body.
    EXPECT_TRUE(mime_part(mails[i].data, "text/plain").starts_with(c.title + "\r\n\r\n" + c.line))
        << mime_part(mails[i].data, "text/plain");
    if (!c.end.empty()) {
      EXPECT_NE(pushed[i].body.find(c.end), std::string::npos) << c.title;
    }
  }
}

// A channel without a language of its own gets the service's; its own wins over it.
TEST(CurlAlertSenderTest, ChannelWithoutALanguageSpeaksTheServices) {
  struct Case {
    std::optional<Language> service;  // none: the sender's default
    std::string own;
    std::string title;
  };
  // The first case shows the default, German. The last two set the channel against the service in
  // both directions, so neither result can come from the default alone.
  const Case cases[] = {
      {std::nullopt, "", "Testnachricht von bidwatch"},
      {Language::en, "", "Test alert from bidwatch"},
      {Language::de, "", "Testnachricht von bidwatch"},
      {Language::en, "de", "Testnachricht von bidwatch"},
      {Language::de, "en", "Test alert from bidwatch"},
  };
  FakeReceiver ntfy;
  for (const Case& c : cases) {
    // Makes a new sender for each case, because the service's language is fixed when the sender is
    // built.
    CurlAlertSender sender =
        c.service ? CurlAlertSender({}, AddressPolicy::open(), SendLimits{2s, 5s}, *c.service)
                  : sender_for_tests();
    AlertChannel channel = channel_to(ChannelKind::ntfy, ntfy.url("/t"));
    channel.language = c.own;
    ASSERT_EQ(error_of(sender.send(channel, single(auction_event(EventKind::test)))), std::nullopt);
  }
  const auto pushed = ntfy.requests();
  ASSERT_EQ(pushed.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // These titles are plain ASCII and come unencoded, so the header can be compared as it is.
    EXPECT_EQ(pushed[i].header("title"), cases[i].title) << i;
  }
}

TEST(CurlAlertSenderTest, AnswerOutsideTwoHundredsIsAnErrorLine) {
  FakeReceiver receiver;
  auto sender = sender_for_tests();
  for (ChannelKind kind : {ChannelKind::ntfy, ChannelKind::webhook}) {
    // One failure only: the send right after it succeeds, so an error leaves nothing behind in the
    // sender that spoils the next send.
    receiver.fail_next(1, 503);
    const AlertChannel channel = channel_to(kind, receiver.url("/target"));
    EXPECT_EQ(error_of(sender.send(channel, single())),
              std::string(to_string(kind)) + " answered 503");
    EXPECT_EQ(error_of(sender.send(channel, single())), std::nullopt) << to_string(kind);
  }
  // A redirect is reported like any other answer outside the 200s.
  receiver.fail_next(1, 302);
  EXPECT_EQ(
      error_of(sender.send(channel_to(ChannelKind::webhook, receiver.url("/target")), single())),
      "webhook answered 302");
  // Two sends for each of the two kinds and one for the redirect. A retry inside the sender would
  // raise the number.
  EXPECT_EQ(receiver.requests().size(), 5u);
}

TEST(CurlAlertSenderTest, PolicyRefusesPrivateAddressesOfUsers) {
  FakeReceiver receiver;
  FakeSmtpServer smtp;
  // As the service builds it: public addresses only; the operator's mail server is trusted.
  CurlAlertSender sender(smtp_of(smtp), AddressPolicy{}, SendLimits{2s, 5s});
  for (ChannelKind kind : {ChannelKind::ntfy, ChannelKind::webhook}) {
    const auto error = error_of(sender.send(channel_to(kind, receiver.url("/target")), single()));
    ASSERT_TRUE(error) << to_string(kind);
    EXPECT_EQ(*error, std::string(to_string(kind)) +
                          " http://127.0.0.1:" + receiver.url("").substr(17) +
                          ": refused to connect to 127.0.0.1, a loopback address");
  }
  EXPECT_TRUE(receiver.requests().empty());
  // The mail server listens on the loopback address too, but it comes from the settings and not
  // from a user's channel, so the policy does not stop the mail.
  EXPECT_EQ(error_of(sender.send(channel_to(ChannelKind::email, "max@example.org"), single())),
            std::nullopt);
  EXPECT_EQ(smtp.messages().size(), 1u);
}

TEST(CurlAlertSenderTest, StartTlsIsRequiredBeforeAnyLogin) {
  FakeSmtpServer smtp;
  // With starttls set, the sender must give up rather than go on in plain text when the connection
  // is not encrypted.
  auto sender = sender_for_tests(smtp_of(smtp, SmtpSecurity::starttls));
  const auto error =
      error_of(sender.send(channel_to(ChannelKind::email, "max@example.org"), single()));
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->starts_with("email " + smtp.url() + ": ")) << *error;
  const auto commands = smtp.commands();
  // Shows that the sender did reach the server and greet it; otherwise the checks below would pass
  // with no connection at all.
  EXPECT_NE(std::find(commands.begin(), commands.end(), "EHLO"), commands.end());
  // AUTH would carry the password and the other three the mail, so none of them may be sent before
  // encryption.
  for (const char* never : {"AUTH", "MAIL", "RCPT", "DATA"}) {
    EXPECT_EQ(std::find(commands.begin(), commands.end(), never), commands.end()) << never;
  }
  EXPECT_TRUE(smtp.messages().empty());
}

TEST(CurlAlertSenderTest, UnsafeChannelsAreRefusedBeforeAnythingIsSent) {
  FakeReceiver receiver;
  FakeSmtpServer smtp;
  auto sender = sender_for_tests(smtp_of(smtp));
  AlertChannel bad_header = channel_to(ChannelKind::webhook, receiver.url("/h"), "x");
  // The request sets this header itself, so a secret under the same name would clash with it.
  bad_header.secret_header = "Content-Length";
  struct Case {
    AlertChannel channel;
    std::string error;
  };
  // A line break in a token, a secret or a recipient would begin a new header or a new SMTP
  // command. Each error names the field at fault and does not repeat its value.
  const Case cases[] = {
      {channel_to(ChannelKind::ntfy, receiver.url("/t"), "tk\r\nX-Evil: 1"),
       "ntfy: the access token holds characters a header cannot carry"},
      {channel_to(ChannelKind::webhook, receiver.url("/h"), "a\nb"),
       "webhook: the secret holds characters a header cannot carry"},
      {bad_header, "webhook: the secret header's name is not one a request may carry"},
      {channel_to(ChannelKind::ntfy, "ftp://127.0.0.1/t"),
       "ntfy: the address is not an http:// or https:// address"},
      {channel_to(ChannelKind::email, "max@example.org>\r\nRCPT TO:<eve@example.org"),
       "email: the recipient is not a plain e-mail address"},
      {channel_to(ChannelKind::email, "no address"),
       "email: the recipient is not a plain e-mail address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(sender.send(c.channel, single())), c.error) << c.channel.address;
  }
  EXPECT_TRUE(receiver.requests().empty());
  // Not even a greeting: the recipient is checked before the sender connects.
  EXPECT_TRUE(smtp.commands().empty());
  // sender_for_tests without settings leaves the mail server's address empty, which is reported as
  // a missing setup and not as a failed connection.
  EXPECT_EQ(error_of(sender_for_tests().send(channel_to(ChannelKind::email, "max@example.org"),
                                             single())),
            "email: no mail server is set up (smtp.url)");
}

TEST(CurlAlertSenderTest, SlowReceiverEndsWithinTheLimit) {
  test::FakeMarket slow;
  test::FakeResponse late = test::FakeResponse::html("ok");
  // Longer than both limits below and than the 2 s the test allows, so a send that waited for the
  // answer would be noticed.
  late.delay_before_headers = 3s;
  slow.serve("/topic", late);
  CurlAlertSender sender({}, AddressPolicy::open(), SendLimits{200ms, 300ms});
  const auto begin = std::chrono::steady_clock::now();
  const auto error =
      error_of(sender.send(channel_to(ChannelKind::ntfy, slow.url("/topic")), single()));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s);
  ASSERT_TRUE(error);
  // The error names the limit for the whole send, the second value.
  EXPECT_NE(error->find("within 300 ms"), std::string::npos) << *error;
}

TEST(CurlAlertSenderTest, SecretsStayOutOfErrorLinesAndOutput) {
  FakeReceiver receiver;
  FakeSmtpServer smtp;
  const std::string token = "tk_token_5e1";
  const std::string hook_secret = "hook-secret-77a";
  const std::string topic = "topic-as-secret-0c2";
  // Tokens may also stand in an address, as ntfy's topic or in a query, so both parts must stay
  // out of the errors.
  const std::string query = "query-token-4d9";
  const SmtpSettings mail_server = smtp_of(smtp);
  const std::vector<std::string> secrets = {token, hook_secret, topic, query, mail_server.password};
  // Filled during the capture and checked after it, so that messages of failed checks are not
  // swallowed with the captured output.
  std::vector<std::optional<std::string>> errors;
  const auto output = test::capture_output([&] {
    auto sender = sender_for_tests(mail_server);
    // Answers the first two sends, ntfy's and the webhook's. The third goes to a closed port and
    // takes none of the failures.
    receiver.fail_next(2, 503);
    errors.push_back(error_of(sender.send(
        channel_to(ChannelKind::ntfy, receiver.url("/" + topic + "?auth=" + query), token),
        single())));
    errors.push_back(error_of(sender.send(
        channel_to(ChannelKind::webhook, receiver.url("/" + topic + "?k=" + query), hook_secret),
        single())));
    errors.push_back(error_of(sender.send(
        channel_to(ChannelKind::ntfy, test::closed_port_url("/" + topic + "?auth=" + query), token),
        single())));
    // Makes the fourth send fail after the login, when the password has already been used.
    smtp.refuse_recipients(550);
    errors.push_back(
        error_of(sender.send(channel_to(ChannelKind::email, "max@example.org"), single())));
    // The fifth send fails earlier, for want of encryption, and takes a sender of its own, as the
    // security is part of the mail settings.
    auto starttls = smtp_of(smtp, SmtpSecurity::starttls);
    errors.push_back(error_of(sender_for_tests(starttls).send(
        channel_to(ChannelKind::email, "max@example.org"), single())));
  });
  ASSERT_EQ(errors.size(), 5u);
  for (const auto& error : errors) {
    // Each send has to fail: without an error line there would be nothing to search for secrets.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
    for (const std::string& secret : secrets) {
      EXPECT_EQ(error->find(secret), std::string::npos) << *error;
    }
  }
  // The failed connection is reported with the server's address, so an operator can see where it
  // went, but without the topic and the query.
  EXPECT_TRUE(errors[2]->starts_with("ntfy http://127.0.0.1:")) << *errors[2];
  EXPECT_TRUE(errors[3]->starts_with("email " + smtp.url() + ": ")) << *errors[3];
  // Looks through both streams, as a library's debug output would go to the error stream.
  for (const std::string& secret : secrets) {
    EXPECT_EQ(output.out.find(secret), std::string::npos) << output.out;
    EXPECT_EQ(output.err.find(secret), std::string::npos) << output.err;
  }
}

}  // namespace
}  // namespace bidwatch
