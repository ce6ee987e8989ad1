// The alerts from the service's update cycles on the fake marketplace, through the history,
// the dispatcher and the real sender, to a webhook, an ntfy server and a mail server on
// 127.0.0.1: the Service as the program wires them, its cycles run one at a time. The
// service's clock is the test's, so retries fall due without waiting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alerts/alert_service.hpp"
#include "alerts/curl_alert_sender.hpp"
#include "app/service.hpp"
#include "net/address_policy.hpp"
#include "store/store.hpp"
#include "support/captured_output.hpp"
#include "support/cycle_service.hpp"
#include "support/fake_market.hpp"
#include "support/fake_receiver.hpp"
#include "support/fake_smtp_server.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::FakeMarket;
using test::FakeReceiver;
using test::FakeRequest;
using test::FakeResponse;

const std::string k_running = "2 Tage 04:12";
const std::string k_ended = "beendet";  // no time left to read: the auction's end has passed
// The fake mail server must receive it as the login, and the service's printed output must not
// contain it.
const std::string k_smtp_password = "smtp-password-e2e-71c";

// One auction as the marketplace shows it, in its listing row and on its own page.
struct Lot {
  std::string id;
  std::string description;
  std::string price;  // "12,50"
  // Last, so that a lot written with three values keeps the running time; the lots of the ended
  // rule give a fourth.
  std::string ends = k_running;
};
using Lots = std::vector<Lot>;

// Writes one table row per lot. The link is relative, `item/<id>`, while the events carry the full
// address below /market/, which is where show() serves the lot's own page.
std::string listing(const Lots& lots) {
  std::string rows;
  for (const Lot& lot : lots) {
    rows += "<tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/" + lot.id + "\">" +
            lot.description + "</a></td><td align=\"center\"><img src=\"pics/cache/" + lot.id +
            ".jpg\"></td><td align=\"center\" nowrap>" + lot.ends + "</td><td>" + lot.price +
            " EUR</td></tr>";
  }
  return "<html><body><table>" + rows + "</table></body></html>";
}

// A rule of `kind` with the limits given, of no account yet.
AlertRule rule_of(RuleKind kind, std::optional<float> max_price = {},
                  std::optional<float> target = {}, std::vector<std::string> words_all = {},
                  std::vector<std::string> words_none = {}) {
  // A limit left empty does not restrict: a new_auction rule without max_price also reports a lot
  // at 40,00. max_price caps the price of a new auction, while target is what price_at_or_below
  // compares with.
  AlertRule rule;
  rule.kind = kind;
  rule.max_price = max_price;
  rule.target = target;
  rule.words_all = std::move(words_all);
  rule.words_none = std::move(words_none);
  return rule;
}

// "new_auction item/2 19.50" for each webhook body of one event, "digest of 11" for a digest.
std::vector<std::string> events_of(const std::vector<FakeRequest>& requests,
                                   const std::string& auction_prefix) {
  // Keeps the order of the requests, so a test can check the order of delivery as well as the
  // content.
  std::vector<std::string> out;
  for (const FakeRequest& request : requests) {
    const auto json = boost::json::parse(request.body).as_object();
    const std::string event(json.at("event").as_string());
    // A digest has no auction or price of its own to print, so it is told by the number of events
    // in it.
    if (event == "digest") {
      out.push_back("digest of " + std::to_string(json.at("events").as_array().size()));
      continue;
    }
    std::string auction(json.at("auction").as_string());
    // Cut so that the expected texts do not depend on the fake market's address. An auction from
    // elsewhere keeps its full address and fails the comparison visibly.
    if (auction.starts_with(auction_prefix)) auction.erase(0, auction_prefix.size());
    char price[32];
    // to_number accepts integer and floating forms, so a price sent as 20 or as 20.0 prints as
    // "20.00" either way.
    std::snprintf(price, sizeof price, "%.2f", json.at("price").to_number<double>());
    out.push_back(event + " " + auction + " " + price);
  }
  return out;
}

// `count` lots "<prefix>1", "<prefix>2", ... at 10,00.
Lots numbered(const std::string& prefix, int count) {
  Lots lots;
  // Counting starts at 1 whatever the count, so a shorter list is the beginning of a longer one:
  // going from 1 lot to 12 leaves the first unchanged and adds eleven.
  for (int i = 1; i <= count; ++i) {
    lots.push_back({prefix + std::to_string(i), "Teller " + std::to_string(i), "10,00"});
  }
  return lots;
}

// The decoded text/plain part of a mail's data.
std::string plain_text(const std::string& data) {
  // Finds three marks in turn: the part's header, the blank line that ends its headers, and the
  // boundary after its body. A search that starts at npos finds nothing, so one missing mark
  // carries through to the check below and gives an empty text.
  const std::size_t head = data.find("Content-Type: text/plain; charset=utf-8\r\n");
  const std::size_t body = data.find("\r\n\r\n", head);
  const std::size_t end = data.find("\r\n--", body);
  if (head == std::string::npos || body == std::string::npos || end == std::string::npos) return {};
  // The 4 skips the two line ends of the blank line, both in the start and in the length.
  return test::decode_base64(data.substr(body + 4, end - body - 4));
}

// Drives one service by hand against the fake servers. A test stores rules and channels, names the
// searches with watch_searches(), sets the market with show(), and then alternates cycle(), which
// looks and delivers, with later(), which moves the clock so that retries fall due. What arrived
// is read from the fakes afterwards.
class AlertDeliveryTest : public testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests use the history and the
  // alerts without checking them again.
  void SetUp() override { open_service(); }
  void TearDown() override { close_service(); }

  // The service on bidwatch.db as the program wires it, opened but not run: the history, the
  // alerts with the real sender and the update cycle, on the accounts it had before a
  // restart. The cycles and the dispatcher's passes are the test's, and so is the clock.
  void open_service() {
    // Empty on the first call. On a restart the accounts are copied out of the old store, which
    // holds them in memory; rules, channels and waiting alerts are not copied, and have to come
    // back from the directory both services share.
    AccountMap accounts;
    if (service_) {
      const StoreSnapshot snapshot = service_->store().snapshot();  // held: it owns the map
      for (const auto& [name, stored] : *snapshot) accounts.emplace(name, *stored.account);
    }
    // The old service goes first, so that two of them do not work on the same directory at once.
    close_service();
    ServiceSeams seams = test::seams_in(dir_);
    // Captures the fixture, so now_ has to outlive the service. A restarted service goes on from
    // the same time, not from the start.
    seams.clock = [this] { return now_.load(); };
    // The settings passed in are ignored: mail goes to the fake server, with the login that the
    // mail test compares.
    seams.alert_sender = [this](const Settings&) -> std::unique_ptr<AlertSender> {
      SmtpSettings smtp;
      smtp.url = smtp_.url();
      smtp.user = "alerts";
      smtp.password = k_smtp_password;
      smtp.from = "bidwatch@example.org";
      smtp.security = SmtpSecurity::none;
      // The fakes listen on 127.0.0.1, which the service's own policy refuses.
      return std::make_unique<CurlAlertSender>(std::move(smtp), AddressPolicy::open(),
                                               SendLimits{2s, 5s});
    };
    service_ =
        Service::open(test::settings_on(market_.base()), std::move(accounts), std::move(seams));
    // An ASSERT leaves this function but not its caller, which is why the tests wrap restart() in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_NE(service_->history(), nullptr);
    ASSERT_NE(service_->alerts(), nullptr);
  }

  void close_service() {
    // Nothing to close when the fixture opens its first service, or when opening failed before
    // there was one.
    if (!service_) return;
    // Refreshes may still be running, and they work on the service that the next line destroys.
    wait_for_refreshes();
    service_.reset();
  }

  void restart() { open_service(); }

  // Each of `names` with one saved search, its listing at /list/<name>.
  void watch_searches(const std::vector<std::string>& names) {
    AccountMap accounts;
    // The subscript is used for what it inserts: the account, and in it a search without results
    // under the listing's address.
    for (const std::string& name : names) accounts[name].queries[search_of(name)];
    // Replaces the whole store, so a test names all its accounts in one call; a second call would
    // drop the accounts and results of the first.
    service_->store().replace_all(std::move(accounts));
  }

  [[nodiscard]] std::string search_of(const std::string& name) const {
    return market_.url("/list/" + name);
  }

  void add_rule(const std::string& account, AlertRule rule) {
    // The rule is a copy, so a rule from a table of cases can be given its account here without
    // changing the table.
    rule.account = account;
    ASSERT_TRUE(alerts().store().add_rule(std::move(rule)));
  }

  void add_channel(const std::string& account, ChannelKind kind, std::string address,
                   std::string secret = "") {
    // Sets what webhook, ntfy and mail channels need. A channel with a chat or room id is filled
    // in by the test and goes through stored() instead.
    AlertChannel channel;
    channel.account = account;
    channel.kind = kind;
    channel.address = std::move(address);
    channel.secret = std::move(secret);
    ASSERT_TRUE(alerts().store().add_channel(std::move(channel)));
  }

  // `channel` stored for its account, as the routes would store it: with its id.
  [[nodiscard]] AlertChannel stored(AlertChannel channel) {
    // Uses EXPECT and an empty channel on failure, because ASSERT cannot be used in a function
    // that returns a value.
    auto added = alerts().store().add_channel(std::move(channel));
    EXPECT_TRUE(added) << (added ? std::string() : added.error());
    return added ? *added : AlertChannel{};
  }

  // The marketplace shows `lots` in the listing of `account` and on their own pages.
  void show(const std::string& account, const Lots& lots) {
    // Called again with other lots, this is what makes the market change between two cycles.
    market_.serve("/list/" + account, FakeResponse::html(listing(lots)));
    for (const Lot& lot : lots) {
      // The lot's own page repeats the price from the listing, so an event shows the same price
      // whichever of the two it was read from.
      market_.serve("/market/item/" + lot.id,
                    FakeResponse::html("<html><body><b>" + lot.price + " EUR</b></body></html>"));
    }
  }

  // The outcome is dropped on purpose: cycle() checks the number of running refreshes itself.
  void wait_for_refreshes() { (void)test::wait_for_refreshes(*service_); }

  [[nodiscard]] AlertService& alerts() { return *service_->alerts(); }

  // One cycle of the daemon, then the dispatcher's pass on the test's thread.
  void cycle() {
    // The order matters. Refreshes may outlast run_cycle(), and what they find is handed to the
    // dispatcher, so they are waited for first; then the dispatcher takes what was handed over,
    // and only then sends what is due. Taking too early would move an alert into the next pass and
    // upset the counts of tries.
    service_->run_cycle();
    wait_for_refreshes();
    // Stops here with a clear cause instead of letting an unfinished refresh show up later as a
    // missing alert.
    ASSERT_EQ(service_->store().refreshes_running(), 0u);
    alerts().dispatcher().take_handed();
    alerts().dispatcher().send_due();
  }

  // Past the longest wait between two tries.
  void later() { now_ += k_longest_retry_seconds; }

  // Waits, at most ten seconds (a sanitizer's build on a busy machine is slow), until the
  // webhook of `account` had `count` requests.
  [[nodiscard]] bool hook_reached(const std::string& account, std::size_t count) const {
    for (int i = 0; i < 1000 && hook_requests(account).size() < count; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    // Counted once more, so that a request which came during the last sleep still counts. More
    // than `count` also passes; tests that need an exact number compare it themselves.
    return hook_requests(account).size() >= count;
  }

  // One receiver serves the webhooks of all accounts, and the path tells them apart. Tries
  // answered with 503 are in the list too, so an alert that needed a retry appears once per try.
  [[nodiscard]] std::vector<FakeRequest> hook_requests(const std::string& account) const {
    std::vector<FakeRequest> out;
    for (FakeRequest& request : hook_.requests()) {
      if (request.target == "/hook/" + account) out.push_back(std::move(request));
    }
    return out;
  }

  [[nodiscard]] std::vector<std::string> hook_events(const std::string& account) const {
    return events_of(hook_requests(account), market_.url("/market/"));
  }

  FakeMarket market_;
  FakeReceiver hook_;
  FakeReceiver ntfy_;
  FakeReceiver chat_;  // stands in for every chat service
  test::FakeSmtpServer smtp_;
  test::TempDir dir_;
  // In seconds, like the wait that later() adds. Atomic because the dispatcher's thread may read
  // the clock while the test moves it.
  std::atomic<std::int64_t> now_{1'766'000'000};
  // Declared last and so destroyed first, before the clock, the directory and the servers it uses.
  std::unique_ptr<Service> service_;
};

// The first cycle sets the baseline and must stay silent, the second sees the changes, and the
// third must not repeat them. All cases run side by side in the same cycles, so an alert sent to
// the wrong account also fails the test.
TEST_F(AlertDeliveryTest, EachRuleSendsWhatChangedBetweenTwoCyclesToTheWebhook) {
  struct Case {
    std::string account;  // one account per case, with its own search and webhook
    AlertRule rule;
    Lots first, second;
    std::vector<std::string> expected;
  };
  // With a cap of 20, lots at 19,50 and 20,00 pass and 20,50 does not. With a target of 10, t1
  // falls to exactly 10,00 and is reported, t2 stops at 10,50. e1 was seen running before it
  // ended, while e2 is already over when first seen and gives no event. The words match in any
  // case: w2 has both, w3 also has the excluded one, w4 lacks "eiche". The digest case adds eleven
  // lots at once, which arrive as one message.
  const std::vector<Case> cases = {
      {"limit",
       rule_of(RuleKind::new_auction, 20.0f),
       {{"l1", "Stuhl eins", "12,00"}},
       {{"l1", "Stuhl eins", "12,00"},
        {"l2", "Stuhl zwei", "19,50"},
        {"l3", "Stuhl drei", "20,00"},
        {"l4", "Stuhl vier", "20,50"}},
       {"new_auction item/l2 19.50", "new_auction item/l3 20.00"}},
      {"target",
       rule_of(RuleKind::price_at_or_below, {}, 10.0f),
       {{"t1", "Lampe", "20,00"}, {"t2", "Vase", "12,00"}},
       {{"t1", "Lampe", "10,00"}, {"t2", "Vase", "10,50"}},
       {"price_at_or_below item/t1 10.00"}},
      {"ended",
       rule_of(RuleKind::ended),
       {{"e1", "Uhr", "12,00"}},
       {{"e1", "Uhr", "17,50", k_ended}, {"e2", "Ring", "5,00", k_ended}},
       {"ended item/e1 17.50"}},
      {"words",
       rule_of(RuleKind::new_auction, {}, {}, {"stuhl", "eiche"}, {"defekt"}),
       {{"w1", "Tisch", "30,00"}},
       {{"w1", "Tisch", "30,00"},
        {"w2", "Alter STUHL aus Eiche", "40,00"},
        {"w3", "Stuhl aus Eiche, defekt", "5,00"},
        {"w4", "Stuhl aus Kiefer", "25,00"}},
       {"new_auction item/w2 40.00"}},
      {"digest",
       rule_of(RuleKind::new_auction),
       numbered("d", 1),
       numbered("d", 12),
       {"digest of 11"}},
  };
  std::vector<std::string> names;
  // Rules, channels and listings are in place before the first cycle, so silence after it cannot
  // come from a missing channel.
  for (const Case& c : cases) {
    names.push_back(c.account);
    add_rule(c.account, c.rule);
    add_channel(c.account, ChannelKind::webhook, hook_.url("/hook/" + c.account));
    show(c.account, c.first);
  }
  watch_searches(names);
  cycle();
  for (const Case& c : cases) {
    EXPECT_TRUE(hook_requests(c.account).empty()) << c.account << ": nothing yet";
    show(c.account, c.second);
  }
  cycle();
  // The market stays as it is and the clock moves past the longest wait: an alert sent again would
  // add an entry to the lists compared below.
  later();
  cycle();
  for (const Case& c : cases) {
    std::vector<std::string> received = hook_events(c.account);
    // The order of alerts within a case is not what is tested here, so the list is sorted; the
    // expected lists are written in sorted order.
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, c.expected) << c.account;
  }
}

// Holds one alert back over three failing passes while two more queue up behind it, then lets the
// channel recover.
TEST_F(AlertDeliveryTest, ChannelDownForThreeCyclesGetsEachAlertOnceWhenUp) {
  add_rule("alice", rule_of(RuleKind::new_auction));
  add_channel("alice", ChannelKind::webhook, hook_.url("/hook/alice"));
  watch_searches({"alice"});
  Lots lots = {{"a1", "Bild eins", "10,00"}};
  show("alice", lots);
  cycle();
  // One failure for each pass of the loop below, so the channel is up again right after it.
  hook_.fail_next(3, 503);
  // Each turn adds a lot and runs one pass. The pass spends its single try on a2, the oldest
  // alert, so a3 and a4 are not tried yet.
  for (const char* id : {"a2", "a3", "a4"}) {
    lots.push_back({id, std::string("Bild ") + id, "11,00"});
    show("alice", lots);
    cycle();
    later();
  }
  ASSERT_EQ(hook_requests("alice").size(), 3u) << "one try per pass while the channel fails";
  // Nothing new is on the market. These cycles let the queue drain, and the second one would show
  // an alert that is sent again after its delivery.
  cycle();
  later();
  cycle();
  // a2 appears four times, for three failed tries and the one that got through; a3 and a4 needed
  // one try each.
  EXPECT_EQ(hook_events("alice"),
            (std::vector<std::string>{"new_auction item/a2 11.00", "new_auction item/a2 11.00",
                                      "new_auction item/a2 11.00", "new_auction item/a2 11.00",
                                      "new_auction item/a3 11.00", "new_auction item/a4 11.00"}));
}

TEST_F(AlertDeliveryTest, DispatcherThreadSendsAndRetriesOnItsOwn) {
  add_rule("alice", rule_of(RuleKind::new_auction));
  add_channel("alice", ChannelKind::webhook, hook_.url("/hook/alice"));
  watch_searches({"alice"});
  show("alice", {{"h1", "Kerze", "3,00"}});
  // The baseline is taken on the test's thread, before the dispatcher's own thread exists.
  cycle();
  alerts().dispatcher().start([this] { return service_->store().snapshot(); }, 20ms);
  show("alice", {{"h1", "Kerze", "3,00"}, {"h2", "Leuchter", "8,00"}});
  // From here on the test calls run_cycle() and not cycle(), which would send on the test's thread
  // as well and hide a dispatcher thread that does nothing.
  service_->run_cycle();
  // h2 must have arrived before the failure is set below, or h2 would meet the 503 in place of h3.
  ASSERT_TRUE(hook_reached("alice", 1));
  hook_.fail_next(1, 503);
  show("alice", {{"h1", "Kerze", "3,00"}, {"h2", "Leuchter", "8,00"}, {"h3", "Docht", "1,00"}});
  service_->run_cycle();
  ASSERT_TRUE(hook_reached("alice", 2));
  // Real time passes but the service's clock stands still, so the retry must not become due,
  // however many passes the thread makes.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(hook_requests("alice").size(), 2u) << "the retry waits for the dispatcher's clock";
  later();
  ASSERT_TRUE(hook_reached("alice", 3));
  // Stopped before the comparison, so that the list read below is final. h3 is in it twice: the
  // failed try and the retry.
  alerts().dispatcher().stop();
  EXPECT_EQ(hook_events("alice"),
            (std::vector<std::string>{"new_auction item/h2 8.00", "new_auction item/h3 1.00",
                                      "new_auction item/h3 1.00"}));
}

TEST_F(AlertDeliveryTest, RestartBetweenCyclesSendsNothingTwice) {
  // Two rules watch one listing. r1 is known from the first cycle and falls to 9,00, below the
  // target; r2 and r3 are new and stay above it, so each lot gives one event.
  add_rule("alice", rule_of(RuleKind::price_at_or_below, {}, 10.0f));
  add_rule("alice", rule_of(RuleKind::new_auction));
  add_channel("alice", ChannelKind::webhook, hook_.url("/hook/alice"));
  watch_searches({"alice"});
  show("alice", {{"r1", "Spiegel", "20,00"}});
  cycle();
  show("alice", {{"r1", "Spiegel", "9,00"}});
  cycle();
  hook_.fail_next(1, 503);
  show("alice", {{"r1", "Spiegel", "9,00"}, {"r2", "Kommode", "30,00"}});
  cycle();
  // The service stops while the alert for r2 still waits for its retry. The new one has to find
  // that alert again, and has to know that the low price of r1 was already reported.
  ASSERT_NO_FATAL_FAILURE(restart());
  later();
  show("alice", {{"r1", "Spiegel", "9,00"}, {"r2", "Kommode", "30,00"}, {"r3", "Sessel", "25,00"}});
  cycle();
  // By now nothing waits and the market no longer changes, so an event after this restart could
  // only be a repeat.
  ASSERT_NO_FATAL_FAILURE(restart());
  later();
  cycle();
  EXPECT_EQ(hook_events("alice"),
            (std::vector<std::string>{"price_at_or_below item/r1 9.00", "new_auction item/r2 30.00",
                                      "new_auction item/r2 30.00", "new_auction item/r3 25.00"}))
      << "the second r2 is the try after the failed one";
}

// One new auction goes to three channels. Two deliver at once, the third fails until its alert is
// given up, and everything printed meanwhile is searched for the three secrets.
TEST_F(AlertDeliveryTest, NtfyAndMailGetTheSameEventAndNoSecretIsPrinted) {
  const std::string token = "tk_e2e_token_3b8";
  const std::string hook_secret = "hook-secret-e2e-5d0";
  add_rule("alice", rule_of(RuleKind::new_auction));
  add_channel("alice", ChannelKind::ntfy, ntfy_.url("/bidwatch-alice"), token);
  add_channel("alice", ChannelKind::email, "max@example.org");
  add_channel("alice", ChannelKind::webhook, hook_.url("/hook/alice"), hook_secret);
  watch_searches({"alice"});
  // Far more failures than there are tries below, so the webhook does not recover during the test.
  hook_.fail_next(100, 503);
  const auto output = test::capture_output([&] {
    show("alice", {{"s1", "Truhe", "50,00"}});
    cycle();
    // The escapes are the two UTF-8 bytes of an umlaut, so the title leaves plain ASCII on its way
    // through the push and the mail.
    show("alice", {{"s1", "Truhe", "50,00"}, {"s2", "Gem\xc3\xa4lde", "75,00"}});
    cycle();
    // The webhook keeps failing until its alert is dropped, which is said in one line.
    for (int pass = 0; pass < 8; ++pass) {
      later();
      alerts().dispatcher().send_due();
    }
  });
  const std::string auction = market_.url("/market/item/s2");

  const auto pushed = ntfy_.requests();
  // One push, although eight more passes ran: the retries for the failing webhook do not send
  // again to a channel that already has the alert.
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].target, "/bidwatch-alice");
  EXPECT_EQ(pushed[0].header("click"), auction);
  EXPECT_EQ(pushed[0].header("authorization"), "Bearer " + token);
  EXPECT_EQ(pushed[0].body.find(token), std::string::npos) << pushed[0].body;
  // The token belongs in the authorization header, so that one is skipped and the others are
  // searched.
  for (const auto& [name, value] : pushed[0].headers) {
    if (name == "authorization") continue;
    EXPECT_EQ(value.find(token), std::string::npos) << name;
  }

  const auto mails = smtp_.messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].recipients, std::vector<std::string>{"max@example.org"});
  EXPECT_EQ(mails[0].password, k_smtp_password);
  // Compared after decoding, because the part travels as base64 and the link cannot be read in the
  // raw data.
  EXPECT_NE(plain_text(mails[0].data).find("Link: " + auction + "\r\n"), std::string::npos)
      << plain_text(mails[0].data);
  EXPECT_EQ(mails[0].data.find(token), std::string::npos);

  // The pass inside cycle() and the eight passes after it give nine chances to send; seven
  // requests show that the alert was dropped before they ran out.
  const auto tries = hook_requests("alice");
  ASSERT_EQ(tries.size(), 7u) << "tries within the hour of the first";
  EXPECT_EQ(tries[0].header("x-bidwatch-secret"), hook_secret);
  const std::string printed = output.out + output.err;
  EXPECT_NE(printed.find("is dropped after 7 tries in an hour: webhook answered 503"),
            std::string::npos)
      << printed;
  for (const std::string& secret : {token, hook_secret, k_smtp_password}) {
    EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
  }
}

// Each chat service gets a new auction once, also after a failed first try, which Matrix
// gets again under the same transaction id; a test alert reaches each; no token is printed.
TEST_F(AlertDeliveryTest, ChatChannelsGetEachAlertOnceAndTheirTestAlert) {
  const std::string bot_token = "424242:AAE-bot_tok3n";
  const std::string matrix_token = "syt_e2e_matrix_6a1";
  const std::string gotify_token = "Ae2eGotify.9c";
  const std::string hook_token = "e2e-hook-token-2f7";
  // One answer for all five services, since they share a receiver. Its form is that of Telegram's
  // Bot API, which reports success in the `ok` field of the body.
  chat_.answer_with(R"({"ok":true,"result":{}})");
  add_rule("alice", rule_of(RuleKind::new_auction));
  // Leaves out the chat and room ids, which only the Telegram and Matrix channels set afterwards.
  const auto channel = [](ChannelKind kind, std::string address, std::string secret) {
    AlertChannel made;
    made.account = "alice";
    made.kind = kind;
    made.address = std::move(address);
    made.secret = std::move(secret);
    return made;
  };
  AlertChannel telegram = channel(ChannelKind::telegram, chat_.url("/tg"), bot_token);
  telegram.chat_id = "-100777";
  AlertChannel matrix = channel(ChannelKind::matrix, chat_.url("/mx"), matrix_token);
  matrix.room_id = "!e2e:m.example";
  std::vector<AlertChannel> channels = {
      stored(telegram),
      stored(matrix),
      stored(channel(ChannelKind::gotify, chat_.url("/gotify"), gotify_token)),
      stored(channel(ChannelKind::discord, chat_.url("/discord/" + hook_token), "")),
      stored(channel(ChannelKind::slack, chat_.url("/slack/" + hook_token), "")),
  };
  // In the same order as `channels`; the check for index 1 below relies on Matrix being second.
  // The Telegram token is part of the request path, and the Discord and Slack tokens are part of
  // the address, so printing an address would give them away.
  const std::vector<std::string> prefixes = {"/tg/bot" + bot_token + "/", "/mx/_matrix/",
                                             "/gotify/message", "/discord/", "/slack/"};
  watch_searches({"alice"});
  show("alice", {{"c1", "Truhe", "50,00"}});
  cycle();
  // Five failures for five channels: each channel makes one try in the first pass and meets one of
  // them.
  chat_.fail_next(channels.size(), 503);
  const auto output = test::capture_output([&] {
    show("alice", {{"c1", "Truhe", "50,00"}, {"c2", "Gem\xc3\xa4lde", "75,00"}});
    cycle();
    // More passes than the single retry needs, so that a second delivery would raise the count.
    for (int pass = 0; pass < 3; ++pass) {
      later();
      alerts().dispatcher().send_due();
    }
    // Sent after the retries are through, which puts the test alert third in each channel's
    // requests.
    for (const AlertChannel& each : channels) {
      EXPECT_TRUE(alerts().dispatcher().send_test(each)) << to_string(each.kind);
    }
  });

  const auto requests = chat_.requests();
  // Three requests for each of the five channels make 15.
  ASSERT_EQ(requests.size(), 3 * channels.size()) << "a failed try, the retry, the test alert";
  const std::string auction = market_.url("/market/item/c2");
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    std::vector<FakeRequest> got;
    for (const FakeRequest& request : requests) {
      if (request.target.starts_with(prefixes[i])) got.push_back(request);
    }
    ASSERT_EQ(got.size(), 3u) << prefixes[i];
    // The retry repeats the failed try's body unchanged.
    EXPECT_EQ(got[0].body, got[1].body) << prefixes[i];
    EXPECT_NE(got[1].body.find(auction), std::string::npos) << got[1].body;
    EXPECT_NE(got[2].body, got[1].body) << "the test alert";
    // Matrix carries the transaction id in the path of a PUT, so equal targets mean equal ids, by
    // which a homeserver recognises a repeated message. The test alert is a message of its own and
    // needs another id.
    if (i == 1) {
      EXPECT_EQ(got[0].target, got[1].target) << "one transaction id for every try";
      EXPECT_NE(got[1].target, got[2].target);
      EXPECT_EQ(got[0].method, "PUT");
    }
  }
  const std::string printed = output.out + output.err;
  for (const std::string& secret : {bot_token, matrix_token, gotify_token, hook_token}) {
    EXPECT_EQ(printed.find(secret), std::string::npos) << printed;
  }
}

}  // namespace
}  // namespace bidwatch
