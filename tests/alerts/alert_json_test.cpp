/*
 * Checks how JSON bodies become rules and channels, and how records become JSON again.
 * changed_rule() and changed_channel() take a record and a body and give either the changed record
 * or one error line, so most cases are pairs of a body and its expected line. Checks that span
 * several members look at the record after the body is applied, not at the body alone. The last
 * two tests cover the stored form of an alert and the masking of a channel's secret.
 */
#include "alerts/alert_json.hpp"

#include <gtest/gtest.h>

#include <string>

namespace bidwatch {
namespace {

// One body and what comes of it. The error is compared as a whole, so changing the wording of a
// message means changing its cases here.
struct BodyCase {
  std::string body;
  std::string error;  // empty: taken
};

// Writes a JSON array that holds the same string `count` times: many(2, "x") gives ["x","x"]. The
// entry goes in unescaped, so it must not contain quotes or backslashes.
std::string many(std::size_t count, const std::string& entry) {
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i == 0 ? "\"" : ",\"") + entry + "\"";
  return out + "]";
}

// Applies the body to a new rule, so a member that the body leaves out has its default when the
// rule is checked as a whole.
std::string error_of_rule(const std::string& body) {
  auto rule = changed_rule(AlertRule{}, body);
  return rule ? std::string() : rule.error();
}

std::string error_of_channel(const std::string& body) {
  AlertChannel channel;
  // The address is checked even when the body does not give one. Presetting a good one for ntfy
  // lets a body such as {"language":"de"} be judged by its own member, while {"kind":"email"}
  // fails because this address stays and is no e-mail address.
  channel.address = "https://ntfy.sh/t";
  auto changed = changed_channel(channel, body);
  return changed ? std::string() : changed.error();
}

// The first member of a body that a rule cannot take is named, as the web app shows it.
TEST(AlertJsonTest, RuleBodiesAreRefusedWithTheirMembersLine) {
  // Longer than an entry of a list may be, while the list itself has just one entry, so it is the
  // length that gets refused.
  const std::string long_word(2049, 'a');
  // Limits are tried on both sides where they are easily missed by one: 200 entries pass and 201
  // do not, and 10081 minutes are one more than the week of 7 * 24 * 60 = 10080. The number
  // 18446744073709551615 is the largest of 64 unsigned bits and must be refused, not wrapped into
  // a smaller one. For the members that a kind needs, null counts as missing but 0 counts as
  // given. A price_fell rule must stay below 100 percent, while price_rose may ask for 250.
  const BodyCase cases[] = {
      {R"({"id":99,"kind":"ended","enabled":false,"searches":[],"auctions":["http://m/a"]})", ""},
      {R"({"account":"bob"})", "The member `account` is not one of a rule"},
      {R"({"Kind":"ended"})", "The member `Kind` is not one of a rule"},
      {R"({"kind":3})",
       "The member `kind` is not one of new_auction, price_at_or_below, ending_soon, ended, "
       "search_failing, price_rose, price_fell"},
      {R"({"enabled":1})", "The member `enabled` is not true or false"},
      {R"({"searches":"http://m/list"})", "The member `searches` is not an array of strings"},
      {R"({"auctions":[1]})",
       "The member `auctions` is not an array of short strings without control characters"},
      {R"({"words_all":[")" + long_word + R"("]})",
       "The member `words_all` is not an array of short strings without control characters"},
      {R"({"words_none":)" + many(201, "x") + "}",
       "The member `words_none` has more than 200 entries"},
      {R"({"words_none":)" + many(200, "x") + "}", ""},
      {R"({"max_price":-1})", "The member `max_price` is not a price from 0 to 1000000000"},
      {R"({"target":1e10})", "The member `target` is not a price from 0 to 1000000000"},
      {R"({"target":1000000000})", ""},
      {R"({"minutes_before":10081})",
       "The member `minutes_before` is not a whole number from 1 to 10080"},
      {R"({"minutes_before":2.5})",
       "The member `minutes_before` is not a whole number from 1 to 10080"},
      {R"({"failing_cycles":10001})",
       "The member `failing_cycles` is not a whole number from 1 to 10000"},
      {R"({"failing_cycles":18446744073709551615})",
       "The member `failing_cycles` is not a whole number from 1 to 10000"},
      {R"({"failing_cycles":10000,"minutes_before":1})", ""},
      {R"({"enabled":"no","colour":"red"})", "The member `enabled` is not true or false"},
      {R"({"kind":"price_at_or_below","target":null})",
       "A price_at_or_below rule needs the member `target`"},
      {R"({"kind":"price_at_or_below","target":0})", ""},
      {R"({"kind":"price_rose"})", "A price_rose rule needs the member `percent` or `amount`"},
      {R"({"kind":"price_fell","percent":null,"amount":null})",
       "A price_fell rule needs the member `percent` or `amount`"},
      {R"({"kind":"price_rose","percent":10})", ""},
      {R"({"kind":"price_rose","amount":0,"since":"first_seen"})", ""},
      {R"({"kind":"price_rose","percent":250,"amount":5})", ""},
      {R"({"kind":"price_rose","percent":100001})",
       "The member `percent` is not a price from 0 to 100000"},
      {R"({"kind":"price_fell","percent":99.5})", ""},
      {R"({"kind":"price_fell","percent":100})",
       "The member `percent` of a price_fell rule is not below 100"},
      {R"({"kind":"price_rose","amount":5,"since":"last_bid"})",
       "The member `since` is not one of last_alert, first_seen"},
      {R"({"kind":"ended","percent":null})", ""},
      {"{", "The body is not JSON: incomplete JSON"},
  };
  // The body is added to the message because all cases share this one line, and it tells which of
  // them failed.
  for (const BodyCase& c : cases) EXPECT_EQ(error_of_rule(c.body), c.error) << c.body;
}

// Besides single members, these cases cover what depends on the kind: telegram needs a secret and
// a chat id, matrix a secret and a room id, gotify a secret, while discord is taken with its
// address alone.
TEST(AlertJsonTest, ChannelBodiesAreRefusedWithTheirMembersLine) {
  const BodyCase cases[] = {
      {R"({"id":5,"kind":"webhook","enabled":false,"address":"http://h/x","secret":null})", ""},
      {R"({"account":"bob"})", "The member `account` is not one of a channel"},
      {R"({"kind":"sms"})",
       "The member `kind` is not one of ntfy, webhook, email, telegram, matrix, gotify, discord, "
       "slack"},
      {R"({"address":7})", "The member `address` is not a string"},
      {R"({"address":"https://h/\u0007"})",
       "The member `address` is too long or holds control characters"},
      {R"({"address":"https://h/\u0000x"})",
       "The member `address` is too long or holds control characters"},
      {R"({"address":"https://h/\u007f"})",
       "The member `address` is too long or holds control characters"},
      {R"({"kind":"email","address":"a@b.example\u0000c@d.example"})",
       "The member `address` is too long or holds control characters"},
      {R"({"address":"https:///x"})", "The member `address` is not an http:// or https:// address"},
      {R"({"kind":"email"})", "The member `address` is not one e-mail address"},
      {R"({"kind":"email","address":"a@b.example"})", ""},
      {R"({"secret":5})", "The member `secret` is not a string or null"},
      {R"({"secret":")" + std::string(1025, 's') + R"("})",
       "The member `secret` is too long or holds control characters"},
      {R"({"secret_header":")" + std::string(65, 'X') + R"("})",
       "The member `secret_header` is too long or holds control characters"},
      {R"({"secret_header":"X Y"})",
       "The member `secret_header` is not a header name (letters, digits, -) the sender may set"},
      {R"({"secret_header":"content-type"})",
       "The member `secret_header` is not a header name (letters, digits, -) the sender may set"},
      {R"({"language":"de"})", ""},
      {R"({"language":"en"})", ""},
      {R"({"language":""})", ""},
      {R"({"language":"fr"})",
       "The member `language` is not one of de, en, or empty for the service's"},
      {R"({"language":"DE"})",
       "The member `language` is not one of de, en, or empty for the service's"},
      {R"({"language":null})",
       "The member `language` is not one of de, en, or empty for the service's"},
      {R"({"priority":0})", "The member `priority` is not a whole number from 1 to 5"},
      {R"({"priority":true})", "The member `priority` is not a whole number from 1 to 5"},
      {R"({"enabled":null})", "The member `enabled` is not true or false"},
      {R"({"kind":"telegram","address":"https://api.telegram.org","chat_id":"42"})",
       "A telegram channel needs the member `secret`"},
      {R"({"kind":"telegram","address":"https://api.telegram.org","secret":"1:A"})",
       "A telegram channel needs the member `chat_id`"},
      {R"({"kind":"telegram","address":"https://a.example","secret":"1:A","chat_id":"-1001"})", ""},
      {R"({"kind":"telegram","address":"https://a.example","secret":"1:A","chat_id":"@news_de"})",
       ""},
      {R"({"kind":"telegram","address":"https://a.example","secret":"1:A","chat_id":"4 2"})",
       "The member `chat_id` is not a Telegram chat id: a number, or @ and a channel's name"},
      {R"({"kind":"telegram","address":"https://a.example","secret":"1:A","chat_id":"@ab"})",
       "The member `chat_id` is not a Telegram chat id: a number, or @ and a channel's name"},
      {R"({"kind":"telegram","address":"https://a.example","secret":"1:A/b","chat_id":"7"})",
       "The member `secret` is not a Telegram bot token, such as 123456:ABC-def"},
      {R"({"kind":"matrix","address":"https://m.example","room_id":"!r:m.example"})",
       "A matrix channel needs the member `secret`"},
      {R"({"kind":"matrix","address":"https://m.example","secret":"syt_1"})",
       "A matrix channel needs the member `room_id`"},
      {R"({"kind":"matrix","address":"https://m.example","secret":"syt_1","room_id":"#a:m.example"})",
       "The member `room_id` is not a Matrix room id, such as !abc123:example.org"},
      {R"({"kind":"matrix","address":"https://m.example","secret":"syt_1","room_id":"!a b:m"})",
       "The member `room_id` is not a Matrix room id, such as !abc123:example.org"},
      {R"({"kind":"matrix","address":"https://m.example","secret":"syt_1","room_id":"!ab:m.example"})",
       ""},
      {R"({"kind":"gotify","address":"https://g.example"})",
       "A gotify channel needs the member `secret`"},
      {R"({"kind":"gotify","address":"https://g.example","secret":"AbC.d"})", ""},
      {R"({"kind":"discord","address":"https://discord.com/api/webhooks/1/x"})", ""},
      {R"({"kind":"slack","address":"ftp://hooks.slack.com/x"})",
       "The member `address` is not an http:// or https:// address"},
      {R"({"quiet_from":"22:00","quiet_until":"07:00","summary_at":"23:59"})", ""},
      {R"({"quiet_from":"00:00","quiet_until":"23:59","quiet_urgent":true})", ""},
      {R"({"quiet_from":"24:00","quiet_until":"07:00"})",
       "The member `quiet_from` is not a time of day HH:MM from 00:00 to 23:59"},
      {R"({"quiet_from":"22:00","quiet_until":"7:00"})",
       "The member `quiet_until` is not a time of day HH:MM from 00:00 to 23:59"},
      {R"({"quiet_from":"22:00","quiet_until":"07:60"})",
       "The member `quiet_until` is not a time of day HH:MM from 00:00 to 23:59"},
      {R"({"summary_at":"8 Uhr"})",
       "The member `summary_at` is not a time of day HH:MM from 00:00 to 23:59"},
      {R"({"quiet_from":"22:00"})",
       "The members `quiet_from` and `quiet_until` are both set or both empty"},
      {R"({"quiet_until":"07:00"})",
       "The members `quiet_from` and `quiet_until` are both set or both empty"},
      {R"({"quiet_from":"07:00","quiet_until":"07:00"})",
       "The members `quiet_from` and `quiet_until` are the same time: quiet hours end at another"},
  };
  for (const BodyCase& c : cases) EXPECT_EQ(error_of_channel(c.body), c.error) << c.body;
}

// The outbox's form of an alert: a price movement's previous price with it, no other kind's.
TEST(AlertJsonTest, OutboxKeepsThePreviousPriceOfAMovementOnly) {
  // An event of a kind that is no price movement, with no previous price set.
  AlertEvent ended;
  ended.kind = EventKind::ended;
  ended.rule_id = 3;
  ended.account = "alice";
  ended.auction = "http://m/a";
  ended.price = 12.5f;
  // Copied after the shared members are filled in, so the two events differ only in their kind and
  // previous price.
  AlertEvent fell = ended;
  fell.kind = EventKind::price_fell;
  fell.previous = 20.0f;
  // Compares the whole text, which fixes the names and order of the members and shows that no
  // previous price is written for an ended event.
  EXPECT_EQ(alert_json(Alert{"alice", {ended}}),
            R"({"account":"alice","events":[{"kind":"ended","rule":3,"account":"alice",)"
            R"("search":"","auction":"http://m/a","description":"","picture":"","price":12.5,)"
            R"("end":0,"at":0}]})");
  // The trip through JSON must keep the 20.0 of the fallen price and leave the ended event's
  // previous price as unset as it was.
  for (const AlertEvent& event : {ended, fell}) {
    auto read = alert_of_json(alert_json(Alert{"alice", {event}}));
    // The kind is printed because both events pass through this same line.
    ASSERT_TRUE(read) << to_string(event.kind);
    EXPECT_EQ(read->events.at(0).kind, event.kind);
    EXPECT_EQ(read->events.at(0).previous, event.previous) << to_string(event.kind);
  }
}

// A client that reads a channel gets the mask in place of the secret and may send the whole record
// back. If the mask were taken as a new secret, saving any other change would destroy the real
// one.
TEST(AlertJsonTest, SecretIsKeptWhenMissingNullOrMaskedAndAnsweredMasked) {
  AlertChannel channel;
  channel.address = "https://ntfy.sh/t";
  channel.secret = "tk_1";
  // Made a std::string so that it can be joined into the bodies and the expected answer below.
  // Using the constant keeps the test right if the mask's text changes.
  const std::string masked(k_masked_secret);
  // Has its own type because these bodies are all accepted: what counts is the secret that the
  // channel holds afterwards, not an error line.
  const struct {
    std::string body;
    std::string secret;
  } cases[] = {
      {"{}", "tk_1"},
      {R"({"secret":null})", "tk_1"},
      {R"({"secret":")" + masked + R"("})", "tk_1"},
      {R"({"secret":"tk_2"})", "tk_2"},
      {R"({"secret":""})", ""},
  };
  for (const auto& c : cases) {
    // Each case starts from the same channel with tk_1, because changed_channel() returns a
    // changed record and the original is used again for the next case.
    auto changed = changed_channel(channel, c.body);
    ASSERT_TRUE(changed) << changed.error();
    EXPECT_EQ(changed->secret, c.secret) << c.body;
  }
  // The channel still holds tk_1 here, yet the answer shows the mask. The full text also fixes the
  // defaults of a new channel, such as kind ntfy and priority 3, and shows that the account is not
  // part of the answer.
  EXPECT_EQ(channel_json(channel),
            R"({"id":0,"kind":"ntfy","enabled":true,"address":"https://ntfy.sh/t","secret":")" +
                masked +
                R"(","secret_header":"X-Bidwatch-Secret","priority":3,"language":"",)"
                R"("chat_id":"","room_id":"","quiet_from":"","quiet_until":"",)"
                R"("quiet_urgent":false,"summary_at":""})");
}

}  // namespace
}  // namespace bidwatch
