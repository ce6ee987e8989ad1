// Quiet hours and daily summaries of a channel, through the real dispatcher and the real
// sender to a webhook on 127.0.0.1, on the test's clock in a time zone of its own.
#include "alerts/quiet_hours.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "alerts/alert_dispatcher.hpp"
#include "alerts/clock_time.hpp"
#include "alerts/curl_alert_sender.hpp"
#include "history/sqlite.hpp"
#include "net/address_policy.hpp"
#include "support/dispatcher_on_store.hpp"
#include "support/fake_receiver.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Central European time with its switches, written out so that no time zone file is needed.
constexpr const char* k_berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr std::int64_t k_minute = 60;
constexpr std::int64_t k_hour = 60 * k_minute;

// Pins TZ for as long as it lives; the one before comes back after.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    if (const char* before = std::getenv("TZ")) before_ = before;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TimeZone() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

 private:
  std::optional<std::string> before_;
};

// The moment of a local date and time in the pinned zone.
std::int64_t local(int year, int month, int day, int hour, int minute) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&parts));
}

using test::found;
using test::item;

TEST(QuietHoursTest, WindowsOverMidnightAndAcrossTheClockChanges) {
  const TimeZone berlin(k_berlin);
  struct Case {
    const char* from;
    const char* until;
    std::int64_t now;
    bool quiet;
    std::int64_t end;  // when quiet
  };
  const Case cases[] = {
      {"22:00", "07:00", local(2027, 1, 4, 21, 59), false, 0},
      {"22:00", "07:00", local(2027, 1, 4, 22, 0), true, local(2027, 1, 5, 7, 0)},
      {"22:00", "07:00", local(2027, 1, 5, 0, 30), true, local(2027, 1, 5, 7, 0)},
      {"22:00", "07:00", local(2027, 1, 5, 6, 59), true, local(2027, 1, 5, 7, 0)},
      {"22:00", "07:00", local(2027, 1, 5, 7, 0), false, 0},
      {"12:00", "14:00", local(2027, 1, 5, 13, 0), true, local(2027, 1, 5, 14, 0)},
      {"12:00", "14:00", local(2027, 1, 5, 23, 0), false, 0},
      // The night the clocks go forward is an hour shorter, the one they go back an hour
      // longer; a time of day the switch leaves out comes an hour later.
      {"22:00", "07:00", local(2027, 3, 27, 23, 0), true, local(2027, 3, 27, 23, 0) + 7 * k_hour},
      {"22:00", "07:00", local(2027, 10, 30, 23, 0), true, local(2027, 10, 30, 23, 0) + 9 * k_hour},
      {"01:00", "02:30", local(2027, 3, 28, 1, 30), true, local(2027, 3, 28, 1, 30) + k_hour},
  };
  for (const Case& c : cases) {
    AlertChannel channel;
    channel.quiet_from = c.from;
    channel.quiet_until = c.until;
    const auto hours = quiet_hours_of(channel);
    ASSERT_TRUE(hours);
    const std::string name = std::string(c.from) + "-" + c.until + " at " + local_day(c.now);
    EXPECT_EQ(in_quiet_hours(*hours, c.now), c.quiet) << name;
    if (c.quiet) {
      EXPECT_EQ(next_local_moment(hours->until, c.now), c.end) << name;
    }
  }
}

class QuietHoursDeliveryTest : public testing::Test {
 protected:
  void SetUp() override {
    open();
    AlertChannel channel;
    channel.account = "alice";
    channel.kind = ChannelKind::webhook;
    channel.address = receiver_.url("/hook");
    channel.quiet_from = "22:00";
    channel.quiet_until = "07:00";
    auto added = store_->add_channel(channel);
    ASSERT_TRUE(added) << added.error();
    channel_ = *added;
  }

  // Opens the store and the dispatcher, as a start of the program does.
  void open() {
    test::open_dispatcher(
        path_, sender_, metrics_, [this] { return now_.load(); }, store_, dispatcher_);
  }

  void change_channel(bool quiet_urgent, const std::string& summary_at = "") {
    channel_.quiet_urgent = quiet_urgent;
    channel_.summary_at = summary_at;
    auto changed = store_->change_channel(channel_);
    ASSERT_TRUE(changed && *changed);
  }

  // One pass of the dispatcher's thread at `now_`, with `events` of alice found.
  void pass(std::vector<AlertEvent> events = {}) {
    if (!events.empty()) dispatcher_->hand_on("alice", {std::move(events), {}});
    dispatcher_->take_handed();
    dispatcher_->queue_summaries(accounts_);
    dispatcher_->release_held();
    dispatcher_->send_due();
  }

  void run_sql(const std::string& sql) {
    auto db = Database::open(path_, Database::Access::read_write, 5000);
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE(db->run_script(sql)) << sql;
  }

  // The webhook bodies received so far.
  std::vector<json::object> bodies() const {
    std::vector<json::object> out;
    for (const test::FakeRequest& request : receiver_.requests()) {
      out.push_back(json::parse(request.body).as_object());
    }
    return out;
  }

  // What each body was about: an auction's id, "a+b" for a digest, "summary".
  std::vector<std::string> received() const {
    std::vector<std::string> out;
    const auto id_of = [](const json::value& event) {
      return std::string(event.at("auction").as_string()).substr(item("").size());
    };
    for (const json::object& body : bodies()) {
      const std::string event(body.at("event").as_string());
      if (event == "daily_summary") {
        out.emplace_back("summary");
      } else if (event == "digest") {
        std::string line = body.contains("quiet") ? "quiet:" : "";
        for (const json::value& one : body.at("events").as_array()) {
          line += (line.empty() || line.back() == ':' ? "" : "+") + id_of(one);
        }
        out.push_back(line);
      } else {
        out.push_back(id_of(body));
      }
    }
    return out;
  }

  const TimeZone berlin_{k_berlin};
  test::TempDir dir_;
  const std::string path_ = dir_.file("bidwatch.db");
  std::atomic<std::int64_t> now_{local(2027, 1, 4, 21, 0)};
  ProcessMetrics metrics_;
  test::FakeReceiver receiver_;
  CurlAlertSender sender_{SmtpSettings{}, AddressPolicy::open(), SendLimits{2s, 5s}};
  std::unique_ptr<AlertStore> store_;
  std::unique_ptr<AlertDispatcher> dispatcher_;
  AlertChannel channel_;
  StoreMap accounts_ = {{"alice", StoredAccount{std::make_shared<const Account>(), 0}}};
};

using Ids = std::vector<std::string>;

TEST_F(QuietHoursDeliveryTest, WhatFellDueInQuietHoursArrivesAsOneDigestAtTheirEnd) {
  pass({found("a")});
  EXPECT_EQ(received(), Ids{"a"}) << "before the quiet hours";

  now_ = local(2027, 1, 4, 23, 0);
  pass({found("b")});
  now_ = local(2027, 1, 5, 2, 0);
  pass({found("c"), found("d")});
  // Nothing is lost across a restart in the middle of the night.
  open();
  now_ = local(2027, 1, 5, 6, 59);
  pass();
  EXPECT_EQ(received(), Ids{"a"});
  EXPECT_EQ(dispatcher_->release_held(), local(2027, 1, 5, 7, 0)) << "the thread wakes then";

  now_ = local(2027, 1, 5, 7, 0);
  pass({found("e")});
  EXPECT_EQ(received(), (Ids{"a", "quiet:b+c+d", "e"})) << "in order, before anything newer";
  const json::object digest = bodies()[1];
  EXPECT_EQ(digest.at("quiet"), true);

  // Nor sent twice.
  open();
  now_ += k_hour;
  pass();
  EXPECT_EQ(received().size(), 3u);
}

TEST_F(QuietHoursDeliveryTest, OneAlertAloneAfterTheQuietHoursComesAsItself) {
  now_ = local(2027, 1, 4, 23, 0);
  pass({found("b")});
  EXPECT_TRUE(received().empty());
  now_ = local(2027, 1, 5, 7, 1);
  pass();
  EXPECT_EQ(received(), Ids{"b"});
}

// An urgent alert (ending soon, a price at its target) of an auction the account starred or
// its rule names comes through quiet hours when the channel lets urgent ones through.
TEST_F(QuietHoursDeliveryTest, UrgentAlertsOfMarkedAuctionsComeThroughWhenLetThrough) {
  AlertRule named;
  named.account = "alice";
  named.kind = RuleKind::ending_soon;
  named.auctions = {item("named")};
  auto rule = store_->add_rule(named);
  ASSERT_TRUE(rule) << rule.error();
  run_sql(
      "INSERT INTO watched (account, auction, starred, note, set_at) "
      "VALUES ('alice', '" +
      item("star") + "', 1, '', 0), ('alice', '" + item("note") + "', 0, 'a note', 0)");

  struct Case {
    AlertEvent event;
    bool comes_through;
  };
  const Case cases[] = {
      {found("star", EventKind::ending_soon), true},
      {found("star", EventKind::price_at_or_below), true},
      {found("named", EventKind::ending_soon, rule->id), true},
      {found("star", EventKind::new_auction), false},
      {found("star", EventKind::ended), false},
      {found("note", EventKind::ending_soon), false},
      {found("other", EventKind::price_at_or_below), false},
  };
  for (bool let_through : {false, true}) {
    change_channel(let_through);
    for (const Case& c : cases) {
      const Alert alert{"alice", {c.event}};
      EXPECT_EQ(quiet_until(channel_, alert, local(2027, 1, 4, 23, 0),
                            [&](const AlertEvent& event) {
                              return event.auction == item("star") ||
                                     event.auction == item("named");
                            }) == std::nullopt,
                let_through && c.comes_through)
          << to_string(c.event.kind) << " " << c.event.auction;
    }
  }

  // Through the dispatcher: a held alert does not hold up an urgent one behind it.
  change_channel(true);
  now_ = local(2027, 1, 4, 23, 0);
  pass({found("plain")});
  pass({found("star", EventKind::ending_soon), found("named", EventKind::ending_soon, rule->id),
        found("note", EventKind::price_at_or_below)});
  EXPECT_EQ(received(), (Ids{"star", "named"})) << "watched with a note only, not starred";
  now_ = local(2027, 1, 5, 7, 0);
  pass();
  EXPECT_EQ(received(), (Ids{"star", "named", "quiet:plain+note"}));

  // Without quiet_urgent it waits like the rest.
  change_channel(false);
  now_ = local(2027, 1, 5, 23, 0);
  pass({found("star2", EventKind::ending_soon)});
  run_sql("UPDATE watched SET starred = 1");
  pass({found("note", EventKind::ending_soon)});
  EXPECT_EQ(received().size(), 3u);
  now_ = local(2027, 1, 6, 7, 0);
  pass();
  EXPECT_EQ(received().back(), "quiet:star2+note");
}

// Four auctions new in the last 24 hours (one seen before), two price changes, one ended.
std::string history_sql(std::int64_t now) {
  const auto ago = [now](std::int64_t seconds) { return std::to_string(now - seconds); };
  std::string sql =
      "INSERT INTO auction (id, account, search, url, description, first_seen, last_seen, "
      "price, final_price, sold_at) VALUES ";
  sql += "(1, 'alice', 's1', 'http://m/item/1', 'Lampe 1', " + ago(30 * k_hour) + ", " + ago(0) +
         ", 20, NULL, NULL),";
  sql += "(2, 'alice', 's1', 'http://m/item/2', 'Lampe 2', " + ago(20 * k_hour) + ", " + ago(0) +
         ", 12, NULL, NULL),";
  sql += "(3, 'alice', 's2', 'http://m/item/2', 'Lampe 2', " + ago(10 * k_hour) + ", " + ago(0) +
         ", 12, NULL, NULL),";
  sql += "(4, 'alice', 's1', 'http://m/item/3', 'Lampe 3', " + ago(5 * k_hour) + ", " + ago(0) +
         ", 7, NULL, NULL),";
  sql += "(5, 'alice', 's1', 'http://m/item/4', 'Lampe 4', " + ago(4 * k_hour) + ", " + ago(0) +
         ", 8, 31, " + ago(k_hour) + "),";
  sql += "(6, 'alice', 's1', 'http://m/item/5', 'Lampe 5', " + ago(3 * k_hour) + ", " + ago(0) +
         ", 9, NULL, NULL),";
  sql += "(7, 'bob', 's1', 'http://m/item/6', 'Lampe 6', " + ago(3 * k_hour) + ", " + ago(0) +
         ", 9, NULL, NULL);";
  sql += "INSERT INTO price_change (auction, at, price) VALUES (1, " + ago(30 * k_hour) +
         ", 15), (1, " + ago(2 * k_hour) + ", 20), (2, " + ago(20 * k_hour) + ", 10), (2, " +
         ago(k_hour) + ", 12), (3, " + ago(k_hour) + ", 12), (4, " + ago(5 * k_hour) + ", 7);";
  return sql;
}

TEST_F(QuietHoursDeliveryTest, DailySummaryArrivesOnceAtItsTimeAlsoAcrossARestart) {
  now_ = local(2027, 1, 5, 7, 59);
  run_sql(history_sql(local(2027, 1, 5, 8, 0)));
  change_channel(false, "08:00");
  pass();
  EXPECT_TRUE(received().empty());

  now_ = local(2027, 1, 5, 8, 0);
  pass();
  ASSERT_EQ(received(), Ids{"summary"});
  const json::object summary = bodies()[0];
  EXPECT_EQ(summary.at("account"), "alice");
  EXPECT_EQ(summary.at("until").as_int64(), now_.load());
  const json::object& fresh = summary.at("new_auctions").as_object();
  EXPECT_EQ(fresh.at("count").as_int64(), 4) << "item 2, in two searches, once";
  ASSERT_EQ(fresh.at("first").as_array().size(), 3u);
  EXPECT_EQ(fresh.at("first").as_array()[0].at("description"), "Lampe 2");
  EXPECT_EQ(fresh.at("first").as_array()[0].at("price").to_number<double>(), 12.0);
  const json::object& changes = summary.at("price_changes").as_object();
  EXPECT_EQ(changes.at("count").as_int64(), 2) << "a first price is no change";
  EXPECT_EQ(changes.at("biggest").at("description"), "Lampe 1");
  EXPECT_EQ(changes.at("biggest").at("from").to_number<double>(), 15.0);
  EXPECT_EQ(changes.at("biggest").at("to").to_number<double>(), 20.0);
  const json::object& ended = summary.at("ended").as_object();
  EXPECT_EQ(ended.at("count").as_int64(), 1);
  EXPECT_EQ(ended.at("first").as_array()[0].at("final_price").to_number<double>(), 31.0);

  now_ = local(2027, 1, 5, 8, 30);
  pass();
  open();
  now_ = local(2027, 1, 5, 23, 59);
  pass();
  EXPECT_EQ(received().size(), 1u) << "once a day, also across a restart";

  // The next day's summary falls in the quiet hours of a channel quiet until 09:00: it
  // waits for their end, beside what else waited.
  channel_.quiet_until = "09:00";
  ASSERT_TRUE(*store_->change_channel(channel_));
  now_ = local(2027, 1, 6, 7, 0);
  pass({found("x")});
  now_ = local(2027, 1, 6, 8, 0);
  pass();
  EXPECT_EQ(received().size(), 1u);
  now_ = local(2027, 1, 6, 9, 0);
  pass();
  EXPECT_EQ(received(), (Ids{"summary", "x", "summary"}));
  EXPECT_EQ(bodies()[2].at("new_auctions").at("count").as_int64(), 0);
}

}  // namespace
}  // namespace bidwatch
