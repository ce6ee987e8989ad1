/*
 * Tests how alerts travel from the events of a cycle through the outbox in the store to a channel.
 * Each test has its own temporary database, a clock moved by hand, and a sender that records
 * alerts or fails on demand. cycle() feeds events in through hand_on(), take_handed() and
 * send_due(), in that order, while the ending-soon test enters through check_ending_soon().
 * Calling open() again on the same path plays a restart. Only the last test runs the dispatcher's
 * own thread.
 */
#include "alerts/alert_dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/dispatcher_on_store.hpp"
#include "support/recording_sender.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::int64_t k_start = 1'700'000'000;
constexpr std::int64_t k_cycle = 30;
constexpr std::int64_t k_minute = 60;
constexpr std::int64_t k_hour = 60 * k_minute;

using test::found;
using test::item;

std::vector<AlertEvent> found_all(const std::vector<std::string>& ids) {
  std::vector<AlertEvent> events;
  for (const std::string& id : ids) events.push_back(found(id));
  return events;
}

// The auctions of each alert that got through, in order: "a", or "a+b+..." for a digest.
std::vector<std::string> auctions_of(const std::vector<test::SentAlert>& sent) {
  std::vector<std::string> out;
  for (const test::SentAlert& one : sent) {
    std::string line;
    for (const AlertEvent& event : one.alert.events) {
      if (!line.empty()) line += '+';
      // The address item("") is what each test address starts with, so cutting off its length
      // leaves the id: item("a") becomes "a". Events must be made with item() or found() for this
      // to hold.
      line += event.auction.substr(item("").size());
    }
    out.push_back(line);
  }
  return out;
}

// Gives each test a store with one ntfy channel of alice and a dispatcher on it. Members are
// destroyed in reverse order, so the dispatcher goes before the store, and both go before the
// sender, metrics and clock that open() gives them.
class AlertDispatcherTest : public testing::Test {
 protected:
  void SetUp() override {
    open();
    ntfy_ = add_channel(ChannelKind::ntfy);
  }

  // Opens the store and the dispatcher, as a start of the program does.
  void open() {
    // The clock is read from `now_` at each call, so a test moves the dispatcher's time by setting
    // that member. The sender and metrics belong to the fixture, so their records and counts go on
    // across a second open().
    test::open_dispatcher(
        path_, sender_, metrics_, [this] { return now_.load(); }, store_, dispatcher_);
  }

  std::int64_t add_channel(ChannelKind kind) {
    AlertChannel channel;
    channel.account = "alice";
    channel.kind = kind;
    channel.address = "https://ntfy.example/alice";
    auto added = store_->add_channel(channel);
    EXPECT_TRUE(added) << added.error();
    // A failed add is already reported above; the 0 keeps the code from reading an id that is not
    // there.
    return added ? added->id : 0;
  }

  // One cycle's events of alice at `now_`, taken and sent.
  void cycle(std::vector<AlertEvent> events) {
    // Without start() no thread runs, so the three steps happen in turn on the test's own thread
    // and their result can be checked as soon as cycle() returns.
    dispatcher_->hand_on("alice", {std::move(events), {}});
    dispatcher_->take_handed();
    dispatcher_->send_due();
  }

  std::uint64_t sent(ChannelKind kind) const {
    return metrics_.alerts_sent[static_cast<std::size_t>(kind)].load();
  }
  std::uint64_t failed(ChannelKind kind) const {
    return metrics_.alerts_failed[static_cast<std::size_t>(kind)].load();
  }

  test::TempDir dir_;
  const std::string path_ = dir_.file("bidwatch.db");
  // Atomic because the dispatcher's thread may read the clock while the test's thread runs.
  std::atomic<std::int64_t> now_{k_start};
  ProcessMetrics metrics_;
  test::RecordingSender sender_;
  std::unique_ptr<AlertStore> store_;
  std::unique_ptr<AlertDispatcher> dispatcher_;
  std::int64_t ntfy_ = 0;
};

TEST_F(AlertDispatcherTest, NothingIsSentTwiceAlsoAcrossARestart) {
  cycle({found("a")});
  cycle({found("a")});
  ASSERT_EQ(auctions_of(sender_.delivered()), (std::vector<std::string>{"a"}));
  EXPECT_EQ(sender_.delivered()[0].channel.id, ntfy_);

  // b waits in the outbox when the program ends.
  sender_.fail_with("ntfy answered 503");
  // Only b is new here. Its single failed try is the one that failed() counts at the end.
  cycle({found("a"), found("b")});
  open();
  sender_.fail_with(std::nullopt);
  // The new dispatcher has been handed nothing yet, so it can know a only from the database.
  EXPECT_TRUE(dispatcher_->handed_on(key_of(found("a"))));
  cycle({found("a"), found("b")});
  EXPECT_EQ(auctions_of(sender_.delivered()), (std::vector<std::string>{"a"}))
      << "b is not due before its next try";
  now_ += k_first_retry_seconds;
  cycle({found("a"), found("b")});
  cycle({found("b")});
  EXPECT_EQ(auctions_of(sender_.delivered()), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(sent(ChannelKind::ntfy), 2u);
  EXPECT_EQ(failed(ChannelKind::ntfy), 1u);
}

TEST_F(AlertDispatcherTest, ChannelDownForThreeCyclesThenUpGetsEveryAlertOnce) {
  const std::int64_t webhook = add_channel(ChannelKind::webhook);
  sender_.fail_with("webhook answered 503");
  // Every cycle finds what it found before and one auction more.
  std::vector<std::string> ids;
  for (const char* id : {"a", "b", "c"}) {
    ids.emplace_back(id);
    cycle(found_all(ids));
    now_ += k_cycle;
  }
  EXPECT_TRUE(sender_.delivered().empty());
  sender_.fail_with(std::nullopt);
  // The clock stands at 90 s here, just when the 60 s delay after the second try at 30 s is over.
  // Thirty more cycles give the backlog 15 minutes to clear, and finding the same auctions again
  // in each must add nothing.
  for (int i = 0; i < 30; ++i) {
    cycle(found_all(ids));
    now_ += k_cycle;
  }

  std::map<std::int64_t, std::vector<std::string>> by_channel;
  for (const test::SentAlert& one : sender_.delivered()) {
    by_channel[one.channel.id].push_back(auctions_of({one})[0]);
  }
  const std::vector<std::string> each = {"a", "b", "c"};
  EXPECT_EQ(by_channel[ntfy_], each);
  EXPECT_EQ(by_channel[webhook], each);
  EXPECT_EQ(sent(ChannelKind::ntfy) + sent(ChannelKind::webhook), 6u);
  // While down, each channel's head (a) was tried at 0 and 30 s; b and c waited behind it
  // for its next try instead of going first.
  EXPECT_EQ(failed(ChannelKind::ntfy), 2u);
  EXPECT_EQ(failed(ChannelKind::webhook), 2u);
  auto next = store_->next_due();
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(*next) << "the outbox is empty";
}

TEST_F(AlertDispatcherTest, FailingAlertIsTriedWithBackoffForAnHourThenDropped) {
  // The delay doubles from 30 s and is capped at 600 s: the fifth is 30 * 16 = 480, while the
  // sixth would be 960 and is cut.
  EXPECT_EQ(retry_delay(1), 30);
  EXPECT_EQ(retry_delay(2), 60);
  EXPECT_EQ(retry_delay(5), 480);
  EXPECT_EQ(retry_delay(6), 600);
  EXPECT_EQ(retry_delay(40), 600);

  sender_.fail_with("ntfy answered 500");
  cycle({found("a")});
  std::vector<std::int64_t> tries_at = {0};
  // Steps of one second make each recorded time exact, and running for two hours would show a try
  // made after the first hour.
  for (std::int64_t second = 1; second <= 2 * k_hour; ++second) {
    now_ = k_start + second;
    const std::size_t before = sender_.tries();
    dispatcher_->send_due();
    if (sender_.tries() != before) tries_at.push_back(second);
  }
  // The gaps are 30, 60, 120, 240 and 480 s, then 600 s each. After 3330 the next try would fall
  // at 3930, past the hour's 3600 s.
  EXPECT_EQ(tries_at,
            (std::vector<std::int64_t>{0, 30, 90, 210, 450, 930, 1530, 2130, 2730, 3330}));
  auto next = store_->next_due();
  ASSERT_TRUE(next) << next.error();
  EXPECT_FALSE(*next) << "dropped after the last try within the hour";
  cycle({found("a")});
  EXPECT_EQ(sender_.tries(), tries_at.size()) << "a dropped alert is not taken again";
}

TEST_F(AlertDispatcherTest, EndingSoonIsSentOnceAtTheRightCycle) {
  AlertRule rule;
  rule.account = "alice";
  rule.kind = RuleKind::ending_soon;
  rule.minutes_before = 15;
  auto added = store_->add_rule(rule);
  ASSERT_TRUE(added) << added.error();

  const std::int64_t end = k_start + 20 * k_minute;
  Auction auction;
  auction.url = item("a");
  auction.desc = "Stuhl";
  auction.price = 12.0f;
  auction.timestamp = end;
  Account account;
  account.queries["http://m/list"].auctions[auction.url] = auction;
  StoreMap accounts;
  accounts["alice"] = StoredAccount{std::make_shared<const Account>(account), 0};

  std::vector<std::int64_t> sent_at;
  // The auction ends at 1200 s and the rule asks for 15 minutes before, so the alert is due at
  // 1200 - 900 = 300 s, which one of the 30 s steps hits exactly. The later steps, up to two
  // minutes past the end, must not send it again.
  for (std::int64_t at = k_start; at <= end + 120; at += k_cycle) {
    now_ = at;
    const std::size_t before = sender_.delivered().size();
    dispatcher_->check_ending_soon(accounts);
    dispatcher_->send_due();
    if (sender_.delivered().size() != before) sent_at.push_back(at);
  }
  EXPECT_EQ(sent_at, (std::vector<std::int64_t>{end - 15 * k_minute}));
  ASSERT_EQ(sender_.delivered().size(), 1u);
  const AlertEvent event = sender_.delivered()[0].alert.events.at(0);
  EXPECT_EQ(event.kind, EventKind::ending_soon);
  EXPECT_EQ(event.rule_id, added->id);
  EXPECT_EQ(event.end, end);
}

TEST_F(AlertDispatcherTest, MoreThanTenNewEventsOfACycleMakeOneDigest) {
  std::vector<std::string> ten;
  for (int i = 0; i < 10; ++i) ten.push_back("t" + std::to_string(i));
  // Ten is the most that still goes out one by one.
  cycle(found_all(ten));
  EXPECT_EQ(sender_.delivered().size(), 10u);

  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back("e" + std::to_string(i));
  // Told before, so not counted: the ten of the last cycle.
  std::vector<std::string> again = ten;
  again.insert(again.end(), eleven.begin(), eleven.end());
  cycle(found_all(again));
  // Of the 21 events handed on only eleven are new, so a single digest takes the count from 10 to
  // 11.
  ASSERT_EQ(sender_.delivered().size(), 11u);
  const Alert digest = sender_.delivered().back().alert;
  EXPECT_TRUE(digest.is_digest());
  EXPECT_EQ(digest.account, "alice");
  EXPECT_EQ(auctions_of({sender_.delivered().back()})[0], "e0+e1+e2+e3+e4+e5+e6+e7+e8+e9+e10");
}

// An event found while the account has no channel must not be remembered as told, or it would stay
// unsent once a channel is added.
TEST_F(AlertDispatcherTest, EventWithoutAChannelIsNotTaken) {
  auto removed = store_->remove_channel("alice", ntfy_);
  // The outer value says that the call worked, the inner one that a channel was really removed.
  ASSERT_TRUE(removed && *removed);
  cycle({found("a")});
  EXPECT_FALSE(dispatcher_->handed_on(key_of(found("a"))));
  add_channel(ChannelKind::email);
  cycle({found("a")});
  EXPECT_EQ(auctions_of(sender_.delivered()), (std::vector<std::string>{"a"}));
}

TEST_F(AlertDispatcherTest, ThreadSendsWhatIsHandedOnAndStops) {
  // The account source gives an empty map, so only what is handed on can cause an alert.
  dispatcher_->start([] { return std::make_shared<const StoreMap>(); }, 10ms);
  dispatcher_->hand_on("alice", {{found("a")}, {}});
  // Waits at most 2000 * 5 ms = 10 s, and stops at the first delivery.
  for (int i = 0; i < 2000 && sender_.delivered().empty(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(auctions_of(sender_.delivered()), (std::vector<std::string>{"a"}));
  dispatcher_->stop();
}

}  // namespace
}  // namespace bidwatch
