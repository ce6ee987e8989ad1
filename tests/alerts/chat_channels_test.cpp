/*
 * Sends alerts through a real CurlAlertSender to fake HTTP servers on the loopback address and
 * compares what arrived with what Telegram, Matrix, Gotify, Discord and Slack expect. Helpers
 * build one fixed event, a digest of numbered events and a channel for each service; a test sends
 * them, then reads the requests the fake recorded, in the order they were sent. Other tests look
 * at the error line of a failed send, which must not give away a token. A few call the functions
 * that build the JSON directly, with no server.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "alerts/alert_text.hpp"
#include "alerts/chat_json.hpp"
#include "alerts/curl_alert_sender.hpp"
#include "base/utf8.hpp"
#include "support/captured_output.hpp"
#include "support/fake_market.hpp"
#include "support/fake_receiver.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using test::FakeReceiver;
using test::FakeRequest;

// Holds umlauts, typographic quotes, a tag and an ampersand, so one text shows both that UTF-8
// passes unharmed and how each service's markup is escaped.
const std::string k_description =
    "Gem\xc3\xa4lde \xe2\x80\x9eM\xc3\xbcller\xe2\x80\x9c <b>\xc3\x96l</b> & Rahmen";
const std::string k_auction = "https://marktplatz.example/market/123";
const std::string k_picture = "https://marktplatz.example/market/images/123.jpg";
// Built from the constants above. Those of one source file are initialised from top to bottom, so
// the order of these definitions matters: a title placed before the description would be built
// from a string not yet constructed.
const std::string k_title = "Price 1.234,50\u00a0€: " + k_description;
const std::string k_body =
    "Price: 1.234,50\u00a0€\nEnds: 2025-12-20 15:52 UTC\n"
    "Search: https://marktplatz.example/search?q=bild\nLink: " +
    k_auction;
const std::string k_text = k_title + "\n\n" + k_body;

// The tokens differ from each other and from all other test data, so finding one in an error line
// or in the output can only mean that it leaked.
const std::string k_bot_token = "123456:AAH-tok_9zQ";
const std::string k_matrix_token = "syt_matrix_tok_41c";
const std::string k_gotify_token = "AgotifyTok.7e2";
const std::string k_hook_token = "hook-token-in-path-8b1";

// The same values on each call, so expected texts can be written out: the price 1234.5 is exact in
// a float and shows as 1.234,50, and the end 1766245928 is 15:52:08 UTC on 20 December 2025, shown
// to the minute.
AlertEvent auction_event(std::string description = k_description) {
  AlertEvent event;
  event.kind = EventKind::price_at_or_below;
  event.rule_id = 7;
  event.account = "alice";
  event.search = "https://marktplatz.example/search?q=bild";
  event.auction = k_auction;
  event.description = std::move(description);
  event.picture = k_picture;
  event.price = 1234.5f;
  event.end = 1766245928;
  event.at = 1766240000;
  return event;
}

// An alert of exactly one event takes the detailed form with title, picture and link; several
// events make a digest.
Alert single(AlertEvent event = auction_event()) { return Alert{"alice", {std::move(event)}}; }

Alert without_picture() {
  AlertEvent event = auction_event();
  event.picture.clear();
  return single(std::move(event));
}

// Numbers the auctions from 0, so digest(60) ends with the address ending in "-59" and a test can
// tell which events a message still names.
Alert digest(std::size_t count) {
  Alert alert{"alice", {}};
  for (std::size_t i = 0; i < count; ++i) {
    AlertEvent event = auction_event();
    event.kind = EventKind::new_auction;
    event.auction += "-" + std::to_string(i);
    alert.events.push_back(event);
  }
  return alert;
}

// Turns the result round, so that a success compares equal to nullopt and a failed comparison
// prints the error text.
std::optional<std::string> error_of(const Status& sent) {
  if (sent) return std::nullopt;
  return sent.message();
}

CurlAlertSender sender_for_tests() {
  return CurlAlertSender({}, AddressPolicy::open(), SendLimits{2s, 5s}, Language::en);
}

// A channel of each chat kind on `receiver`, with its token and id.
AlertChannel chat_channel(ChannelKind kind, const FakeReceiver& receiver) {
  AlertChannel channel;
  channel.id = 4;
  channel.account = "alice";
  channel.kind = kind;
  // The addresses differ on purpose: none, one with a trailing slash and one with a path of its
  // own. The expected targets show that each is joined to the service's path without a doubled or
  // lost slash.
  switch (kind) {
    case ChannelKind::telegram:
      channel.address = receiver.url("");
      channel.secret = k_bot_token;
      channel.chat_id = "-1001234";
      break;
    case ChannelKind::matrix:
      channel.address = receiver.url("/");
      channel.secret = k_matrix_token;
      channel.room_id = "!room1:m.example";
      break;
    case ChannelKind::gotify:
      channel.address = receiver.url("/gotify");
      channel.secret = k_gotify_token;
      channel.priority = 4;
      break;
    case ChannelKind::discord:
      // Discord and Slack carry their token in the address itself, so `secret` stays unset and an
      // error line must leave out the path.
      channel.address = receiver.url("/api/webhooks/99/" + k_hook_token);
      break;
    case ChannelKind::slack:
      channel.address = receiver.url("/services/T1/B2/" + k_hook_token);
      break;
    default:
      break;
  }
  return channel;
}

// The order counts: tests that send to each kind in turn pick out requests by position, 0 for
// Telegram up to 4 for Slack.
constexpr ChannelKind k_chat_kinds[] = {ChannelKind::telegram, ChannelKind::matrix,
                                        ChannelKind::gotify, ChannelKind::discord,
                                        ChannelKind::slack};

// The body of alert_html, the fragment a Matrix message carries.
std::string html_fragment(const Alert& alert) {
  const std::string html = alert_html(alert, Language::en);
  // The 7 skips "<body>" and its newline. The end is looked for from the back, so the fragment
  // reaches to the last closing tag.
  const std::size_t open = html.find("<body>\n") + 7;
  return html.substr(open, html.rfind("\n</body>") - open);
}

// Reports a bad body as a failure and returns an empty object, because gtest's ASSERT macros work
// only in functions returning void. The caller then goes on: text_at gives an empty string, while
// at() throws for a missing key.
json::object object_of(const FakeRequest& request) {
  boost::system::error_code error;
  json::value value = json::parse(request.body, error);
  if (error || !value.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << request.body;
    return {};
  }
  return value.as_object();
}

// A missing key and a value that is not a string both give an empty string, so the caller's
// comparison fails with a message instead of an exception.
std::string text_at(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  return value && value->is_string() ? std::string(value->as_string()) : std::string();
}

// Each service gets the request its API documents: method, path, headers and JSON body.
TEST(ChatChannelsTest, EachServiceReceivesTheRequestItDocuments) {
  FakeReceiver receiver;
  // Telegram's answer must hold "ok":true to count as a success, even with status 200.
  receiver.answer_with(R"({"ok":true,"result":{"message_id":1}})");
  auto sender = sender_for_tests();
  // A chat id can be a number or an @name. The numeric one of chat_channel must arrive as a JSON
  // number, this one as a string.
  AlertChannel by_name = chat_channel(ChannelKind::telegram, receiver);
  by_name.chat_id = "@bidwatch_alerts";
  const AlertChannel matrix = chat_channel(ChannelKind::matrix, receiver);
  // Can be worked out before sending, since it depends on the channel and the alert and not on the
  // moment of the send.
  const std::string txn = matrix_transaction_id(matrix, single());
  // Only the headers listed in a case are checked; an empty list checks none.
  struct Case {
    AlertChannel channel;
    Alert alert;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    json::value body;
  };
  // Things to see in the expected values: an alert without a picture goes to sendMessage as "text"
  // instead of sendPhoto as "caption"; the Matrix room id is percent-encoded, "!room1:m.example"
  // becoming "%21room1%3Am.example"; the channel's priority 4 reaches Gotify as 8; Discord gets
  // "<b>" as "\<b\>" and Slack as "&lt;b&gt;".
  const Case cases[] = {
      {chat_channel(ChannelKind::telegram, receiver),
       single(),
       "POST",
       "/bot" + k_bot_token + "/sendPhoto",
       {{"content-type", "application/json"}},
       json::object{{"chat_id", -1001234}, {"photo", k_picture}, {"caption", k_text}}},
      {by_name,
       without_picture(),
       "POST",
       "/bot" + k_bot_token + "/sendMessage",
       {},
       json::object{{"chat_id", "@bidwatch_alerts"}, {"text", k_text}}},
      {matrix,
       single(),
       "PUT",
       "/_matrix/client/v3/rooms/%21room1%3Am.example/send/m.room.message/" + txn,
       {{"authorization", "Bearer " + k_matrix_token}, {"content-type", "application/json"}},
       json::object{{"msgtype", "m.text"},
                    {"body", k_text},
                    {"format", "org.matrix.custom.html"},
                    {"formatted_body", html_fragment(single())}}},
      {chat_channel(ChannelKind::gotify, receiver),
       single(),
       "POST",
       "/gotify/message",
       {{"x-gotify-key", k_gotify_token}},
       json::object{
           {"title", k_title},
           {"message", k_body},
           {"priority", 8},
           {"extras", json::object{{"client::notification",
                                    json::object{{"click", json::object{{"url", k_auction}}}}}}}}},
      {chat_channel(ChannelKind::discord, receiver),
       single(),
       "POST",
       "/api/webhooks/99/" + k_hook_token,
       {{"content-type", "application/json"}},
       json::object{
           {"content",
            "Price 1.234,50\u00a0€: Gem\xc3\xa4lde \xe2\x80\x9eM\xc3\xbcller\xe2\x80\x9c "
            "\\<b\\>\xc3\x96l\\</b\\> & Rahmen"},
           {"embeds", json::array{json::object{
                          {"title",
                           "Price 1.234,50\u00a0€: Gem\xc3\xa4lde \xe2\x80\x9eM\xc3\xbcller\xe2\x80"
                           "\x9c \\<b\\>\xc3\x96l\\</b\\> & Rahmen"},
                          {"url", k_auction},
                          {"description", k_body},
                          {"image", json::object{{"url", k_picture}}}}}},
           {"allowed_mentions", json::object{{"parse", json::array{}}}}}},
      {chat_channel(ChannelKind::slack, receiver),
       single(),
       "POST",
       "/services/T1/B2/" + k_hook_token,
       {{"content-type", "application/json"}},
       json::object{
           {"text",
            "Price 1.234,50\u00a0€: Gem\xc3\xa4lde \xe2\x80\x9eM\xc3\xbcller\xe2\x80\x9c "
            "&lt;b&gt;\xc3\x96l&lt;/b&gt; &amp; Rahmen\n\n" +
                k_body},
           {"blocks",
            json::array{json::object{
                {"type", "section"},
                {"text", json::object{{"type", "mrkdwn"},
                                      {"text", "*<" + k_auction +
                                                   "|Price 1.234,50\u00a0€: Gem\xc3\xa4lde "
                                                   "\xe2\x80\x9eM\xc3\xbcller\xe2\x80\x9c "
                                                   "&lt;b&gt;\xc3\x96l&lt;/b&gt; &amp; Rahmen>*\n" +
                                                   k_body}}}}}}}},
  };
  for (const Case& c : cases) {
    // Stops at the first failed send, because the checks below pair request i with case i.
    ASSERT_EQ(error_of(sender.send(c.channel, c.alert)), std::nullopt) << c.target;
  }
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const FakeRequest& request = requests[i];
    EXPECT_EQ(request.method, c.method) << c.target;
    EXPECT_EQ(request.target, c.target);
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(request.header(name), value) << c.target << " " << name;
    }
    // Compares parsed values, so the order of the keys in the body does not matter.
    EXPECT_EQ(json::value(object_of(request)), c.body) << request.body;
  }
  // The prefix "bidwatch-" has 9 characters, which leaves 16 for the part that tells alerts apart.
  EXPECT_TRUE(txn.starts_with("bidwatch-") && txn.size() == 25) << txn;
  // Request 3 is Gotify's, the fourth case. Its token belongs in the header, and a target may well
  // end up in a server's log.
  EXPECT_EQ(requests[3].target.find(k_gotify_token), std::string::npos) << "not in the query";
}

// Every try of one alert has the same transaction id, so a homeserver keeps one message; a
// later alert has its own.
TEST(ChatChannelsTest, MatrixRetryKeepsItsTransactionId) {
  FakeReceiver receiver;
  auto sender = sender_for_tests();
  const AlertChannel channel = chat_channel(ChannelKind::matrix, receiver);
  // Differs from the first alert in its time alone, so the time has to be part of what the
  // transaction id is made from.
  AlertEvent later = auction_event();
  later.at += 600;
  // Only the next request gets the 502. It is recorded all the same, so the failed try and its
  // repeat can be compared below.
  receiver.fail_next(1, 502);
  EXPECT_EQ(error_of(sender.send(channel, single())), "matrix answered 502");
  EXPECT_EQ(error_of(sender.send(channel, single())), std::nullopt);
  EXPECT_EQ(error_of(sender.send(channel, single(later))), std::nullopt);
  // The same alert on a channel with another id: it needs its own transaction id, or two channels
  // could pass for one message.
  AlertChannel other = channel;
  other.id = 5;
  EXPECT_EQ(error_of(sender.send(other, single())), std::nullopt);
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, requests[1].target);
  EXPECT_NE(requests[1].target, requests[2].target);
  EXPECT_NE(requests[1].target, requests[3].target);
}

// Telegram cannot always fetch the picture; the text alone still arrives. Other refusals of
// sendPhoto are the send's.
TEST(ChatChannelsTest, TelegramSendsTheTextWhenThePictureIsRefused) {
  FakeReceiver receiver;
  receiver.answer_with(R"({"ok":true,"result":{}})");
  auto sender = sender_for_tests();
  const AlertChannel channel = chat_channel(ChannelKind::telegram, receiver);
  // The 400 answers sendPhoto alone; the sendMessage that follows within the same send gets the
  // normal answer, so the send as a whole succeeds.
  receiver.fail_next(1, 400,
                     R"({"ok":false,"error_code":400,"description":"Bad Request: wrong file"})");
  EXPECT_EQ(error_of(sender.send(channel, single())), std::nullopt);
  // A 500 does not lead to a second request with the text: the send fails, and the description
  // from the answer goes into the error.
  receiver.fail_next(1, 500, R"({"ok":false,"description":"Internal Server Error"})");
  EXPECT_EQ(error_of(sender.send(channel, single())),
            "telegram answered 500: Internal Server Error");
  EXPECT_EQ(error_of(sender.send(channel, digest(12))), std::nullopt);
  const auto requests = receiver.requests();
  // Three sends make four requests: two for the refused picture, one for the 500 and one for the
  // digest.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/bot" + k_bot_token + "/sendPhoto");
  EXPECT_EQ(requests[1].target, "/bot" + k_bot_token + "/sendMessage");
  // Nothing of the alert is lost with the picture: the text is the same one the caption held.
  EXPECT_EQ(text_at(object_of(requests[1]), "text"), k_text);
  EXPECT_EQ(requests[2].target, "/bot" + k_bot_token + "/sendPhoto");
  EXPECT_EQ(requests[3].target, "/bot" + k_bot_token + "/sendMessage") << "a digest has no photo";
}

// A failure is one line naming the service and what it said, never a token or the path of a
// webhook's address; nothing printed holds one either.
TEST(ChatChannelsTest, FailuresAreOneLineWithoutTokens) {
  FakeReceiver receiver;
  auto sender = sender_for_tests();
  // An answer that repeats the token. Telegram's description is copied into the error line, so the
  // token in it has to be replaced by "(hidden)".
  const std::string echoing =
      R"({"ok":false,"description":"Unauthorized: bot )" + k_bot_token + R"( is not known"})";
  struct Case {
    ChannelKind kind;
    int status;
    std::string answer;  // of the failing request
    std::string error;
  };
  // Telegram's errors quote its description; for the other services the status alone is reported,
  // even where the body says more. With status 200 Telegram can still refuse, by "ok":false or by
  // a body that is not its JSON. A redirect counts as a failure.
  const Case cases[] = {
      {ChannelKind::telegram, 401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})",
       "telegram answered 401: Unauthorized"},
      {ChannelKind::telegram, 403, echoing,
       "telegram answered 403: Unauthorized: bot (hidden) is not known"},
      {ChannelKind::telegram, 200, R"({"ok":false,"description":"Bad Request: chat not found"})",
       "telegram refused the message: Bad Request: chat not found"},
      {ChannelKind::telegram, 200, "ok", "telegram answered without \"ok\":true"},
      {ChannelKind::telegram, 302, "", "telegram answered 302"},
      {ChannelKind::matrix, 403, R"({"errcode":"M_FORBIDDEN"})", "matrix answered 403"},
      {ChannelKind::gotify, 401, "", "gotify answered 401"},
      {ChannelKind::discord, 404, R"({"message":"Unknown Webhook"})", "discord answered 404"},
      {ChannelKind::slack, 403, "invalid_token", "slack answered 403"},
      {ChannelKind::slack, 301, "", "slack answered 301"},
  };
  std::vector<std::string> errors;
  // Both rounds of sends run inside the capture, so whatever they print to either stream can be
  // searched for tokens afterwards.
  const auto output = test::capture_output([&] {
    for (const Case& c : cases) {
      receiver.fail_next(1, c.status, c.answer);
      // Without a picture Telegram gets one request per send, which keeps the number of requests
      // equal to the number of cases.
      const auto error = error_of(sender.send(chat_channel(c.kind, receiver), without_picture()));
      EXPECT_EQ(error, c.error) << c.answer;
      if (error) errors.push_back(*error);
    }
    for (ChannelKind kind : k_chat_kinds) {
      AlertChannel closed = chat_channel(kind, receiver);
      // Cuts the server's part off the address and keeps the path, so the webhooks' token is still
      // in the address that cannot be reached.
      const std::string path = closed.address.substr(receiver.url("").size());
      closed.address = test::closed_port_url(path);
      const auto error = error_of(sender.send(closed, without_picture()));
      // A failed ASSERT leaves only the lambda here; the checks after the capture still run.
      ASSERT_TRUE(error) << to_string(kind);
      // The error names the scheme and host of the address, which helps to find the fault, and the
      // checks below make sure that the path with its token is not there.
      EXPECT_TRUE(error->starts_with(std::string(to_string(kind)) + " http://127.0.0.1:"))
          << *error;
      errors.push_back(*error);
    }
  });
  // The sends to a closed port never reach the receiver, so only the cases count.
  EXPECT_EQ(receiver.requests().size(), std::size(cases));
  for (const std::string& error : errors) {
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    for (const std::string& token : {k_bot_token, k_matrix_token, k_gotify_token, k_hook_token}) {
      EXPECT_EQ(error.find(token), std::string::npos) << error;
    }
  }
  for (const std::string& token : {k_bot_token, k_matrix_token, k_gotify_token, k_hook_token}) {
    EXPECT_EQ((output.out + output.err).find(token), std::string::npos);
  }
}

TEST(ChatChannelsTest, HangingServiceEndsWithinTheLimit) {
  test::FakeMarket slow;
  slow.handle([](const FakeRequest&) -> std::optional<test::FakeResponse> {
    test::FakeResponse late = test::FakeResponse::html(R"({"ok":true})");
    // Ten times the 300 ms the whole send may take, so the limit must end it and not the answer.
    late.delay_before_headers = 3s;
    return late;
  });
  CurlAlertSender sender({}, AddressPolicy::open(), SendLimits{200ms, 300ms}, Language::en);
  FakeReceiver addresses;  // for the channels' paths only
  for (ChannelKind kind : k_chat_kinds) {
    AlertChannel channel = chat_channel(kind, addresses);
    // Points the channel at the slow server and keeps the path its kind needs.
    channel.address = slow.url(channel.address.substr(addresses.url("").size()));
    const auto begin = std::chrono::steady_clock::now();
    const auto error = error_of(sender.send(channel, without_picture()));
    // Two seconds leave room for a busy machine but are less than the 3 s delay, so a send that
    // waited for the answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 2s) << to_string(kind);
    ASSERT_TRUE(error) << to_string(kind);
    // The second value of SendLimits is the one the error names.
    EXPECT_NE(error->find("within 300 ms"), std::string::npos) << *error;
    EXPECT_EQ(error->find(k_hook_token), std::string::npos) << *error;
    EXPECT_EQ(error->find(k_bot_token), std::string::npos) << *error;
  }
}

TEST(ChatChannelsTest, PolicyRefusesPrivateAddresses) {
  FakeReceiver receiver;
  // The default policy, unlike the open one of the other tests, refuses loopback addresses, and
  // the fake has no other.
  CurlAlertSender sender({}, AddressPolicy{}, SendLimits{2s, 5s}, Language::en);
  for (ChannelKind kind : k_chat_kinds) {
    const auto error = error_of(sender.send(chat_channel(kind, receiver), without_picture()));
    // The address appears without its path, since receiver.url("") is only the server's part. For
    // Discord and Slack the path would show the token.
    EXPECT_EQ(error, std::string(to_string(kind)) + " " + receiver.url("") +
                         ": refused to connect to 127.0.0.1, a loopback address");
  }
  EXPECT_TRUE(receiver.requests().empty());
}

TEST(ChatChannelsTest, UnsafeChannelsAreRefusedBeforeAnythingIsSent) {
  FakeReceiver receiver;
  auto sender = sender_for_tests();
  // Starts from a channel that works and changes one field, so the error can come from that field
  // alone.
  const auto with = [&](ChannelKind kind, auto change) {
    AlertChannel channel = chat_channel(kind, receiver);
    change(channel);
    return channel;
  };
  struct Case {
    AlertChannel channel;
    std::string error;
  };
  // Each value would change the request if it were used as it is: the bot token becomes part of
  // the path, where slashes would lead elsewhere; a line break in the Matrix token would begin a
  // new header; a query or fragment in the address would swallow the path appended to it.
  const Case cases[] = {
      {with(ChannelKind::telegram, [](AlertChannel& c) { c.secret.clear(); }),
       "telegram: the channel has no bot token"},
      {with(ChannelKind::telegram, [](AlertChannel& c) { c.secret = "1:a/../../x"; }),
       "telegram: the bot token is not of the form 123456:ABC-def"},
      {with(ChannelKind::telegram, [](AlertChannel& c) { c.chat_id = "1,2"; }),
       "telegram: the chat id is not a number or an @name"},
      {with(ChannelKind::telegram, [](AlertChannel& c) { c.address += "/?x=1"; }),
       "telegram: the address holds a query or a fragment; it is the server's address"},
      {with(ChannelKind::matrix, [](AlertChannel& c) { c.secret = "syt\r\nX-Evil: 1"; }),
       "matrix: the access token holds characters a header cannot carry"},
      {with(ChannelKind::matrix, [](AlertChannel& c) { c.room_id = "#alias:m.example"; }),
       "matrix: the room id is not of the form !id:server"},
      {with(ChannelKind::gotify, [](AlertChannel& c) { c.secret.clear(); }),
       "gotify: the channel has no app token"},
      {with(ChannelKind::gotify, [](AlertChannel& c) { c.address += "#top"; }),
       "gotify: the address holds a query or a fragment; it is the server's address"},
      {with(ChannelKind::discord, [](AlertChannel& c) { c.address = "ftp://127.0.0.1/x"; }),
       "discord: the address is not an http:// or https:// address"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(sender.send(c.channel, single())), c.error) << c.channel.address;
  }
  // An error alone would not show when the refusal came; the empty list shows that it came before
  // any request.
  EXPECT_TRUE(receiver.requests().empty());
}

// Mentions, links and markup in a description stay text on every service.
TEST(ChatChannelsTest, HostileDescriptionArrivesInert) {
  // One text with the special forms of several services at once: Slack's and Discord's mentions,
  // Markdown emphasis and a link, HTML tags and an ampersand.
  const std::string hostile =
      "@everyone <!channel> <@123> **fett** [klick](https://evil.example/x) <b>Ol</b> & _x_";
  FakeReceiver receiver;
  receiver.answer_with(R"({"ok":true})");
  auto sender = sender_for_tests();
  for (ChannelKind kind : k_chat_kinds) {
    ASSERT_EQ(error_of(sender.send(chat_channel(kind, receiver), single(auction_event(hostile)))),
              std::nullopt);
  }
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), std::size(k_chat_kinds));

  const json::object telegram = object_of(requests[0]);
  // Without a parse_mode Telegram shows the text as it is, so the description goes out unescaped
  // and must arrive unchanged.
  EXPECT_FALSE(telegram.contains("parse_mode"));
  EXPECT_NE(text_at(telegram, "caption").find(hostile), std::string::npos) << "as plain text";

  const json::object matrix = object_of(requests[1]);
  const std::string html = text_at(matrix, "formatted_body");
  EXPECT_NE(html.find("&lt;b&gt;Ol&lt;/b&gt; &amp; _x_"), std::string::npos) << html;
  EXPECT_EQ(html.find("<b>"), std::string::npos) << html;
  // The address in the description may stay as text, but it must not become a link.
  EXPECT_EQ(html.find("href=\"https://evil"), std::string::npos) << html;

  const json::object gotify = object_of(requests[2]);
  EXPECT_FALSE(gotify.at("extras").as_object().contains("client::display")) << "plain text";

  const json::object discord = object_of(requests[3]);
  // An empty "parse" list tells Discord to notify nobody, whatever the text holds; the backslashes
  // below are a second measure.
  EXPECT_EQ(discord.at("allowed_mentions"), (json::object{{"parse", json::array{}}}));
  // The description appears twice in the message, in the content and in the embed's title, and has
  // to be escaped in both.
  for (const json::value* text :
       {&discord.at("content"), &discord.at("embeds").as_array()[0].as_object().at("title")}) {
    const std::string shown(text->as_string());
    EXPECT_NE(shown.find("\\@everyone \\<!channel\\> \\<\\@123\\> \\*\\*fett\\*\\* "
                         "\\[klick\\]\\(https://evil.example/x\\) \\<b\\>Ol\\</b\\> & \\_x\\_"),
              std::string::npos)
        << shown;
  }

  // Searches the raw body, which covers both the notification's text and the blocks. The strings
  // searched for hold nothing that JSON must escape.
  const std::string slack = requests[4].body;
  for (const char* live : {"<!channel>", "<@123>", "<b>", "<https://evil"}) {
    EXPECT_EQ(slack.find(live), std::string::npos) << live << " in " << slack;
  }
  EXPECT_NE(slack.find("&lt;!channel&gt; &lt;@123&gt;"), std::string::npos) << slack;
}

// Slack's link holds the auction's address whole: nothing in it ends the link or starts
// an entity, and the label's markup stays text.
TEST(ChatChannelsTest, SlackLinkKeepsAnAddressWithItsBytesEscaped) {
  AlertEvent event = auction_event("<b>Ol</b> & Co");
  // In Slack's links "|" separates address and label, so the one in the address must become %7C,
  // while "&" becomes the entity &amp;.
  event.auction = "https://marktplatz.example/item?a=1&b=2|3";
  // Nothing in these needs JSON's escapes: the body is searched as it is.
  const std::string text = slack_message_json(single(event), Language::en);
  EXPECT_NE(text.find("<https://marktplatz.example/item?a=1&amp;b=2%7C3|"), std::string::npos)
      << text;
  EXPECT_NE(text.find("&lt;b&gt;Ol&lt;/b&gt; &amp; Co>"), std::string::npos) << text;
}

// A digest keeps to each service's limits and still names every event.
TEST(ChatChannelsTest, DigestKeepsToTheLimitsOfEachService) {
  FakeReceiver receiver;
  receiver.answer_with(R"({"ok":true})");
  auto sender = sender_for_tests();
  // Sixty events are more than Discord's embeds or Slack's blocks can hold, so both messages have
  // to leave some out there and name them in their text.
  const Alert many = digest(60);
  for (ChannelKind kind : {ChannelKind::discord, ChannelKind::slack, ChannelKind::matrix}) {
    ASSERT_EQ(error_of(sender.send(chat_channel(kind, receiver), many)), std::nullopt);
  }
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 3u);

  const json::object discord = object_of(requests[0]);
  const json::array& embeds = discord.at("embeds").as_array();
  ASSERT_EQ(embeds.size(), k_discord_embeds_limit);
  std::size_t embed_bytes = 0;
  for (const json::value& embed : embeds) {
    EXPECT_FALSE(embed.as_object().contains("image"));
    // Counts bytes, which are never fewer than the UTF-16 units of the same text, so a sum of
    // bytes within the limit is within it by units too.
    embed_bytes += text_at(embed.as_object(), "title").size();
    embed_bytes += text_at(embed.as_object(), "description").size();
  }
  EXPECT_LE(embed_bytes, k_discord_embeds_text_limit);
  // Embed 9 belongs to event 9, so the embeds follow the events in order. Event 10 is looked for
  // in the content below.
  EXPECT_EQ(text_at(embeds[9].as_object(), "url"), k_auction + "-9");
  const std::string content = text_at(discord, "content");
  EXPECT_TRUE(content.starts_with("60 alerts for alice\n")) << content;
  EXPECT_NE(content.find(k_auction + "-10\n"), std::string::npos) << content;
  // One UTF-16 unit takes at most three bytes in UTF-8, so this is the most bytes a content within
  // the limit can have.
  EXPECT_LE(content.size(), k_discord_content_limit * 3);

  const json::object slack = object_of(requests[1]);
  const json::array& blocks = slack.at("blocks").as_array();
  ASSERT_EQ(blocks.size(), k_slack_blocks_limit);
  // The heading takes block 0, which moves the events on by one: block 49 holds event 48. The last
  // event, 59, is found in the notification's text.
  EXPECT_EQ(blocks[0].at("text").at("text"), "*60 alerts for alice*");
  EXPECT_TRUE(std::string(blocks[49].at("text").at("text").as_string())
                  .starts_with("*<" + k_auction + "-48|New auction: "));
  EXPECT_NE(text_at(slack, "text").find(k_auction + "-59"), std::string::npos);

  // Matrix has no such cut here: the last event must be in the HTML and in the plain text alike.
  const json::object matrix = object_of(requests[2]);
  EXPECT_NE(text_at(matrix, "formatted_body").find(k_auction + "-59"), std::string::npos);
  EXPECT_NE(text_at(matrix, "body").find(k_auction + "-59"), std::string::npos);
}

// A daily summary has no events: each service gets its lines all the same.
TEST(ChatChannelsTest, DailySummaryArrivesWithItsLines) {
  AccountDay day;
  day.new_count = 3;
  day.first_new = {{k_auction, "Stehlampe", 12.5}};
  // `events` stays empty, so a builder that read the first event without looking would fail here.
  const Alert summary{.account = "alice", .summary = day};
  const std::string line = "New auctions: 3";
  const AlertChannel telegram = [] {
    AlertChannel channel;
    channel.kind = ChannelKind::telegram;
    channel.chat_id = "42";
    return channel;
  }();
  // Calls the builders directly, since only the text matters. The order counts: index 4 is read as
  // Slack's message below.
  const std::string texts[] = {
      telegram_message_json(telegram, summary, Language::en),
      matrix_message_json(summary, Language::en),
      gotify_message_json(AlertChannel{}, summary, Language::en),
      discord_message_json(summary, Language::en),
      slack_message_json(summary, Language::en),
  };
  for (const std::string& text : texts) {
    EXPECT_NE(text.find("Daily summary for alice"), std::string::npos) << text;
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }
  // Slack shows the blocks rather than "text" when a message has both, so the line must be in the
  // last block as well.
  const json::object slack = json::parse(texts[4]).as_object();
  EXPECT_NE(std::string(slack.at("blocks").as_array().back().at("text").at("text").as_string())
                .find(line),
            std::string::npos)
      << "in the blocks Slack shows, not only in the notification's text";
}

// Telegram's and Discord's limits count characters as they do, UTF-16 code units.
TEST(ChatChannelsTest, TextsAreCutBetweenCharacters) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  };
  // The limit includes the ellipsis, which is one unit. "a", the emoji and "bc" make 5 units: a
  // limit of 4 leaves 3 for text, enough for "a" and the emoji; a limit of 3 leaves 2, where the
  // emoji no longer fits and is dropped whole. A limit of 0 leaves no room for the ellipsis
  // either.
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab…"},
      {"\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x9f", 3, "\xc3\xa4\xc3\xb6…"},
      // The emoji is two units.
      {"a\U0001F3A8b", 4, "a\U0001F3A8b"},
      {"a\U0001F3A8bc", 4, "a\U0001F3A8…"},
      {"a\U0001F3A8bc", 3, "a…"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(cut_characters(c.text, c.limit), c.cut) << c.text;

  FakeReceiver receiver;
  receiver.answer_with(R"({"ok":true})");
  auto sender = sender_for_tests();
  Alert long_digest = digest(100);
  for (AlertEvent& event : long_digest.events) {
    // Adds 40 emojis per event, 80 units or 160 bytes: 8000 units over the hundred events, so the
    // text has to be cut, and among characters of two units.
    for (int i = 0; i < 40; ++i) event.description += "\xf0\x9f\x8e\xa8";
  }
  ASSERT_EQ(error_of(sender.send(chat_channel(ChannelKind::telegram, receiver), long_digest)),
            std::nullopt);
  const auto requests = receiver.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string text = text_at(object_of(requests[0]), "text");
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_TRUE(text.ends_with("…")) << text;
  // Together with the next check this fixes the length: cutting at the limit changes nothing and
  // cutting one unit earlier does, so the text has exactly as many units as allowed. Another event
  // text could put an emoji across the cut and make it one unit shorter.
  EXPECT_EQ(cut_characters(text, k_telegram_text_limit), text) << "within the limit";
  EXPECT_NE(cut_characters(text, k_telegram_text_limit - 1), text) << "up to the limit";
}

}  // namespace
}  // namespace bidwatch
