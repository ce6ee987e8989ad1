/*
 * Sends requests to the routes for alert rules and alert channels and checks the answers, the
 * stored data and what reaches the sender. A fixture opens the alert service on a database file in
 * a temporary directory, with a sender that records instead of sending and a clock the test moves,
 * and puts the routes on top of it. Rules and channels live in the file and survive a second
 * start; the accounts are put in anew each time. Throughout, a channel's secret may reach the
 * sender but no answer and no printed line.
 */
#include "server/alert_routes.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_service.hpp"
#include "server/password_hash.hpp"
#include "support/captured_output.hpp"
#include "support/in_process_routes.hpp"
#include "support/recording_sender.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

// In seconds, as the steps added to the clock below are.
constexpr std::int64_t k_start = 1'700'000'000;
const std::string k_secret = "tk_geheim_4711";
// Four bullets, whatever the length of the secret: the one above has 14 characters. Answers show
// them in its place, and a client that posts them back leaves the stored secret as it is.
const std::string k_masked = "\u2022\u2022\u2022\u2022";

// The routes on alerts of their own over a fresh bidwatch.db, for the accounts alice and bob.
class AlertRoutesTest : public testing::Test {
 protected:
  void SetUp() override { start(Settings{}); }

  // Builds the whole set, or builds it again as a restart would. The routes go first because they
  // hold a plain pointer to the alert service; the service goes next, so that the old one has let
  // go of the database before the same file is opened again.
  void start(const Settings& settings) {
    routes_.reset();
    alerts_.reset();
    auto sender = std::make_unique<test::RecordingSender>();
    // Taken before the move below gives the sender away. The service owns it from then on, so this
    // pointer holds until the next start or the end of the test.
    sender_ = sender.get();
    auto alerts = AlertService::open(dir_.file("bidwatch.db"), std::move(sender),
                                     [this] { return now_.load(); });
    ASSERT_TRUE(alerts) << alerts.error();
    alerts_ = std::move(alerts).value();
    routes_ = std::make_unique<test::InProcessRoutes>(
        settings, test::InProcessServices{
                      .access = {}, .history = nullptr, .dismiss = {}, .alerts = alerts_.get()});
    // The routes come with a new account store on every start. Without these two names, requests
    // for them would be answered with 404 like those for an unknown account.
    routes_->store().replace_all({{"alice", Account{}}, {"bob", Account{}}});
  }

  test::RouteAnswer post(const std::string& target, const std::string& body = "{}") {
    return routes_->post(target, body);
  }

  // Members are destroyed from the last to the first: routes, alert service, then the directory.
  // The order of declaration thus makes sure that the database is closed before its directory is
  // removed.
  test::TempDir dir_;
  // Read by the service's clock function and moved by the test; atomic, so that the two may run on
  // different threads.
  std::atomic<std::int64_t> now_{k_start};
  test::RecordingSender* sender_ = nullptr;
  std::unique_ptr<AlertService> alerts_;
  std::unique_ptr<test::InProcessRoutes> routes_;
};

struct RequestCase {
  const char* method;
  std::string target;
  std::string body;
  int status;
  std::optional<std::string> answer;  // none: not looked at (the server's error page)
};

// The request behind this answer gives only kind, max_price and words_all; the other members show
// their defaults, such as 15 minutes and 10 cycles. Answers are compared as text, so the order of
// the members counts, and so does the 50 coming back as 50.0.
const std::string k_rule =
    R"({"id":1,"kind":"new_auction","enabled":true,"searches":[],"auctions":[],)"
    R"("max_price":50.0,"target":null,"words_all":["Eiche"],"words_none":[],)"
    R"("minutes_before":15,"failing_cycles":10,"percent":null,"amount":null,"since":"last_alert"})";
// The same rule after a change that sends four members. Those sent are replaced, with null
// clearing the price limit, while words_all was not sent and keeps its word.
const std::string k_changed_rule =
    R"({"id":1,"kind":"new_auction","enabled":false,"searches":["http://m/list"],"auctions":[],)"
    R"("max_price":null,"target":null,"words_all":["Eiche"],"words_none":[],)"
    R"("minutes_before":5,"failing_cycles":10,"percent":null,"amount":null,"since":"last_alert"})";

// The expected answer for the one channel of the table, which varies only in address and priority.
// The secret appears as the mask, never as posted.
std::string ntfy_channel(const std::string& address, int priority) {
  return R"({"id":1,"kind":"ntfy","enabled":true,"address":")" + address + R"(","secret":")" +
         k_masked + R"(","secret_header":"X-Bidwatch-Secret","priority":)" +
         std::to_string(priority) + R"(,"language":"","chat_id":"","room_id":"","quiet_from":"",)" +
         R"("quiet_until":"","quiet_urgent":false,"summary_at":""})";
}

// In order: each request sees what those before it did.
TEST_F(AlertRoutesTest, RequestsAnswerAsTheTableSays) {
  const std::string alice = "/api/accounts/alice/";
  // The rows build on each other. The refused rules in between take no place in the list, which
  // still holds only rule 1 after the change. An id counts only within its account: bob gets 404
  // for rule 1 and channel 1 although alice has both. Channels are numbered apart from rules, so
  // the first one is 1 again. The account %FF, a byte that is not valid UTF-8, is answered like an
  // unknown one.
  const RequestCase cases[] = {
      {"GET", alice + "rules", "", 200, "[]"},
      {"GET", "/api/accounts/nobody/rules", "", 404, std::nullopt},
      {"GET", "/api/accounts/%FF/rules", "", 404, std::nullopt},
      {"POST", alice + "rules", R"({"kind":"new_auction","max_price":50,"words_all":["Eiche"]})",
       201, k_rule},
      {"POST", alice + "rules", R"({"kind":"price_at_or_below"})", 400,
       "A price_at_or_below rule needs the member `target`\n"},
      {"POST", alice + "rules", R"({"kind":"sometimes"})", 400,
       "The member `kind` is not one of new_auction, price_at_or_below, ending_soon, ended, "
       "search_failing, price_rose, price_fell\n"},
      {"POST", alice + "rules", R"({"kind":"ended","colour":"red"})", 400,
       "The member `colour` is not one of a rule\n"},
      {"POST", alice + "rules", R"({"kind":"ending_soon","minutes_before":0})", 400,
       "The member `minutes_before` is not a whole number from 1 to 10080\n"},
      {"POST", alice + "rules", R"({"kind":"new_auction","max_price":"cheap"})", 400,
       "The member `max_price` is not a price (a number) or null\n"},
      {"POST", alice + "rules", "[1]", 400, "The body is not a JSON object\n"},
      {"POST", alice + "rules/1",
       R"({"enabled":false,"minutes_before":5,"max_price":null,"searches":["http://m/list"]})", 200,
       k_changed_rule},
      {"GET", alice + "rules", "", 200, "[" + k_changed_rule + "]"},
      {"POST", alice + "rules/2", "{}", 404, std::nullopt},
      {"POST", alice + "rules/x", "{}", 404, std::nullopt},
      {"GET", "/api/accounts/bob/rules", "", 200, "[]"},
      {"POST", "/api/accounts/bob/rules/1", "{}", 404, std::nullopt},
      {"POST", "/api/accounts/bob/rules/1/remove", "", 404, std::nullopt},
      {"POST", alice + "rules/1/remove", "", 204, ""},
      {"GET", alice + "rules", "", 200, "[]"},

      {"GET", alice + "channels", "", 200, "[]"},
      {"POST", alice + "channels",
       R"({"kind":"ntfy","address":"https://ntfy.sh/bidwatch","secret":")" + k_secret +
           R"(","priority":4})",
       201, ntfy_channel("https://ntfy.sh/bidwatch", 4)},
      {"POST", alice + "channels", R"({"kind":"webhook","address":"ftp://h/x"})", 400,
       "The member `address` is not an http:// or https:// address\n"},
      {"POST", alice + "channels", R"({"kind":"email","address":"a@b.example, c@d.example"})", 400,
       "The member `address` is not one e-mail address\n"},
      {"POST", alice + "channels",
       R"({"kind":"webhook","address":"https://h/x","secret_header":"Host"})", 400,
       "The member `secret_header` is not a header name (letters, digits, -) the sender may "
       "set\n"},
      {"POST", alice + "channels", R"({"kind":"webhook","address":"https://h/x","secret":"a\nb"})",
       400, "The member `secret` is too long or holds control characters\n"},
      {"POST", alice + "channels", R"({"kind":"ntfy","address":"https://h/x","priority":6})", 400,
       "The member `priority` is not a whole number from 1 to 5\n"},
      {"POST", alice + "channels/1", R"({"priority":5})", 200,
       ntfy_channel("https://ntfy.sh/bidwatch", 5)},
      {"POST", alice + "channels/1",
       R"({"address":"https://ntfy.sh/other","secret":")" + k_masked + R"("})", 200,
       ntfy_channel("https://ntfy.sh/other", 5)},
      {"GET", alice + "channels", "", 200, "[" + ntfy_channel("https://ntfy.sh/other", 5) + "]"},
      {"GET", "/api/accounts/bob/channels", "", 200, "[]"},
      {"POST", alice + "channels/1/test", "", 200, R"({"sent":true})"},
      {"POST", alice + "channels/9/test", "", 404, std::nullopt},
      {"POST", "/api/accounts/bob/channels/1/test", "", 404, std::nullopt},
  };
  for (const RequestCase& c : cases) {
    test::RouteAnswer answer = routes_->request(c.method, c.target, c.body);
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target << " " << c.body;
    if (c.answer) {
      EXPECT_EQ(answer.body, *c.answer) << c.method << " " << c.target << " " << c.body;
    }
    // Besides its text, a refusal carries a code that programs can test. It depends on the kind of
    // route alone and not on the member at fault, so the path is enough to tell which one to
    // expect.
    if (c.status == 400) {
      const bool rule = c.target.find("/rules") != std::string::npos;
      EXPECT_EQ(test::error_code_of(answer), rule ? "rule_invalid" : "channel_invalid")
          << c.target << " " << c.body;
    }
  }

  // Two changes went by since the secret was posted: one left the member out, the other sent the
  // mask. Neither may overwrite it, so the store is asked directly, as the answers show only the
  // mask.
  auto channel = alerts_->store().channel("alice", 1);
  ASSERT_TRUE(channel);
  EXPECT_EQ(channel->secret, k_secret) << "a change without the secret keeps it";
  // Three tests were requested, but those for channel 9 and for bob's channel ended in 404 and
  // must not have reached the sender.
  ASSERT_EQ(sender_->delivered().size(), 1u);
  EXPECT_EQ(sender_->delivered()[0].alert.events.at(0).kind, EventKind::test);
  // The sender needs the real secret; masking applies to answers and not to what is delivered.
  EXPECT_EQ(sender_->delivered()[0].channel.secret, k_secret);

  EXPECT_EQ(post("/api/accounts/alice/channels/1", R"({"secret":""})").status, 200);
  EXPECT_EQ(alerts_->store().channel("alice", 1)->secret, "");
  EXPECT_EQ(post("/api/accounts/alice/channels/1/remove", "").status, 204);
  EXPECT_EQ(routes_->get("/api/accounts/alice/channels").body, "[]");
}

TEST_F(AlertRoutesTest, RulesAndChannelsOutliveARestart) {
  ASSERT_EQ(post("/api/accounts/alice/rules", R"({"kind":"ended"})").status, 201);
  ASSERT_EQ(
      post("/api/accounts/alice/channels", R"({"kind":"email","address":"alice@example.org"})")
          .status,
      201);
  // Closes the service and opens a new one on the same file. What the loads below return can
  // therefore come only from the database, ids included.
  start(Settings{});
  EXPECT_EQ(routes_->get("/api/accounts/alice/rules").body,
            R"([{"id":1,"kind":"ended","enabled":true,"searches":[],"auctions":[],)"
            R"("max_price":null,"target":null,"words_all":[],"words_none":[],)"
            R"("minutes_before":15,"failing_cycles":10,"percent":null,"amount":null,)"
            R"("since":"last_alert"}])");
  EXPECT_EQ(routes_->get("/api/accounts/alice/channels").body,
            R"([{"id":1,"kind":"email","enabled":true,"address":"alice@example.org",)"
            R"("secret":"","secret_header":"X-Bidwatch-Secret","priority":3,"language":"",)"
            R"("chat_id":"","room_id":"","quiet_from":"","quiet_until":"","quiet_urgent":false,)"
            R"("summary_at":""}])");
}

TEST_F(AlertRoutesTest, EachAccountsRoutesNeedItsCredential) {
  ASSERT_TRUE(init_password_hashing());
  Settings settings;
  // The hash has to be in the settings before the start below, which replaces the unguarded routes
  // that SetUp made. Only alice gets a password.
  settings.access.account_hashes = {
      {"alice", hash_password("alice pw", HashCost::lowest).value_or("")}};
  start(settings);
  const std::string credentials = "alice:alice pw";
  // The length includes the closing NUL: 14 bytes give 20 characters, so 21. It is cut off again
  // after the encoding.
  std::string encoded(sodium_base64_ENCODED_LEN(credentials.size(), sodium_base64_VARIANT_ORIGINAL),
                      '\0');
  sodium_bin2base64(encoded.data(), encoded.size(),
                    reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  encoded.resize(std::strlen(encoded.c_str()));
  const std::string as_alice = "Basic " + encoded;
  EXPECT_EQ(
      routes_->request("GET", "/api/accounts/alice/rules", "", {"192.0.2.1", as_alice}).status,
      200);
  // The password is right but belongs to another account, hence 403. A request with no credential
  // gets 401 instead.
  EXPECT_EQ(routes_->request("GET", "/api/accounts/bob/rules", "", {"192.0.2.2", as_alice}).status,
            403);
  EXPECT_EQ(
      routes_->request("POST", "/api/accounts/alice/channels", "{}", {"192.0.2.3", ""}).status,
      401);
}

// A sender whose error line holds the channel's secret: neither the route's answer nor any
// line the program prints (the test answer, the line of an alert dropped after an hour)
// shows it.
TEST_F(AlertRoutesTest, SecretsStayOutOfAnswersAndPrintedLines) {
  // Every delivery now fails with a text that quotes the secret, as a real service's error message
  // might.
  sender_->fail_with("ntfy refused the token " + k_secret);
  test::RouteAnswer added;
  test::RouteAnswer tested;
  // Both kinds of output are captured while the lambda runs. The two answers are kept outside it,
  // so that they can be checked once printing goes to its usual place again.
  test::CapturedOutput output = test::capture_output([&] {
    added = post("/api/accounts/alice/channels",
                 R"({"kind":"ntfy","address":"https://ntfy.sh/x","secret":")" + k_secret + "\"}");
    tested = post("/api/accounts/alice/channels/1/test", "");
    AlertEvent event;
    event.rule_id = 1;
    event.auction = "http://m/item/a";
    AlertDispatcher& dispatcher = alerts_->dispatcher();
    // The event goes straight to the dispatcher, with no rule to raise it. Handing on only leaves
    // it for the dispatcher; take_handed has to follow before send_due can find it.
    dispatcher.hand_on("alice", {{event}, {}});
    dispatcher.take_handed();
    // Makes 121 passes, 30 s apart. The clock is moved after each one, so the first pass sees 0 s
    // and the last 3600 s, the full hour after which the alert is given up.
    for (int i = 0; i <= 3600 / 30; ++i) {
      dispatcher.send_due();
      now_ += 30;
    }
  });
  EXPECT_EQ(added.status, 201);
  EXPECT_EQ(added.body.find(k_secret), std::string::npos) << added.body;
  EXPECT_EQ(tested.status, 502);
  // Only the secret within the text is replaced; the rest of the sender's message stays, so that
  // the user can see why the test failed.
  EXPECT_EQ(tested.body, "ntfy refused the token " + k_masked + "\n");
  // Shows that the line about the dropped alert was printed at all. Otherwise the two searches for
  // the secret would succeed on empty output.
  EXPECT_NE(output.out.find("is dropped after"), std::string::npos) << output.out;
  EXPECT_EQ(output.out.find(k_secret), std::string::npos) << "the secret was printed";
  EXPECT_EQ(output.err.find(k_secret), std::string::npos) << "the secret was printed";
}

}  // namespace
}  // namespace bidwatch
