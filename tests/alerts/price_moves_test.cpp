// Rules on price movements (price_rose, price_fell): when they fire over a run of prices,
// what their references hold, and, through the real store and dispatcher, that a restart
// keeps the references and that a removed rule takes its own with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "alerts/alert_rules.hpp"
#include "alerts/alert_service.hpp"
#include "support/recording_sender.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

constexpr std::int64_t k_now = 1'700'000'000;
const std::string k_chairs = "http://m/list?q=stuhl";
const std::string k_tables = "http://m/list?q=tisch";
const std::string k_lot = "http://m/item/a";

Account with_price(float price, bool final = false, const std::string& search = k_chairs) {
  Account account;
  Auction& auction = account.queries[search].auctions[k_lot];
  auction.url = k_lot;
  auction.desc = "Stuhl Eiche";
  auction.price = price;
  auction.is_price_final = final;
  return account;
}

struct Movement {
  RuleKind kind = RuleKind::price_rose;
  PriceBasis since = PriceBasis::last_alert;
  std::optional<float> percent{};
  std::optional<float> amount{};
};

AlertRule rule_of(const Movement& movement, std::int64_t id = 7) {
  AlertRule rule;
  rule.id = id;
  rule.account = "alice";
  rule.kind = movement.kind;
  rule.since = movement.since;
  rule.percent = movement.percent;
  rule.amount = movement.amount;
  return rule;
}

std::string euros(float price) {
  std::ostringstream out;
  out << price;
  return out.str();
}

// The refreshes of one account as the watch and the dispatcher see them: the keys handed on
// as the dispatcher keeps them (forgotten ones first, then the events).
class Refreshes {
 public:
  explicit Refreshes(std::vector<AlertRule> rules) : rules_(std::move(rules)) {}

  Detection refresh(const Account& after) {
    const SearchChecks checks;
    const FailureCounts failures;
    const std::unordered_set<std::string> first_listed;
    Detection found = refresh_events(
        {.account = "alice",
         .before = before_,
         .after = after,
         .checks = checks,
         .failures = failures,
         .first_listed = first_listed,
         .now = k_now},
        rules_, [this](const EventKey& key) { return handed_.contains(key); }, references_);
    for (const EventKey& key : found.forget) handed_.erase(key);
    for (const AlertEvent& event : found.events) handed_.insert(key_of(event));
    before_ = after;
    return found;
  }

  // The events of each price in turn: "22 (from 20)" per event, "-" for a refresh of none.
  std::vector<std::string> alerts(const std::vector<float>& prices) {
    std::vector<std::string> out;
    for (float price : prices) {
      std::string line;
      for (const AlertEvent& event : refresh(with_price(price)).events) {
        if (!line.empty()) line += ", ";
        line += euros(event.price) + " (from " + euros(event.previous.value_or(0.0f)) + ")";
      }
      out.push_back(line.empty() ? "-" : line);
    }
    return out;
  }

  std::vector<AlertRule>& rules() { return rules_; }
  PriceReferences& references() { return references_; }

 private:
  std::vector<AlertRule> rules_;
  Account before_;
  EventKeys handed_;
  PriceReferences references_;
};

TEST(PriceMovesTest, RunsOfPricesAlertOncePerCrossing) {
  struct Case {
    std::string label;
    Movement movement;
    std::vector<float> prices;
    std::vector<std::string> alerts;
  };
  const Movement rose_10 = {.percent = 10.0f};
  const Movement rose_10_first = {.since = PriceBasis::first_seen, .percent = 10.0f};
  const Movement fell_10 = {.kind = RuleKind::price_fell, .percent = 10.0f};
  const Case cases[] = {
      {"since the last alert each alert measures from its price",
       rose_10,
       {20, 22, 25, 30},
       {"-", "22 (from 20)", "25 (from 22)", "30 (from 25)"}},
      {"since the last alert, small steps add up from the last alert",
       rose_10,
       {20, 21, 21.5f, 22, 23, 24.2f},
       {"-", "-", "-", "22 (from 20)", "-", "24.2 (from 22)"}},
      {"just short of 10 %", rose_10, {20, 21.99f}, {"-", "-"}},
      {"since first seen: once over the threshold, again after coming back under it",
       rose_10_first,
       {20, 22, 25, 30, 21, 23, 21.99f, 22},
       {"-", "22 (from 20)", "-", "-", "-", "23 (from 20)", "-", "22 (from 20)"}},
      {"a rise does not set off a falling rule", fell_10, {20, 25, 30}, {"-", "-", "-"}},
      {"a fall measured from the last alert",
       fell_10,
       {20, 18, 17, 16.2f, 15},
       {"-", "18 (from 20)", "-", "16.2 (from 18)", "-"}},
      {"a fall since first seen",
       {.kind = RuleKind::price_fell, .since = PriceBasis::first_seen, .amount = 5.0f},
       {40, 35, 30, 36, 34},
       {"-", "35 (from 40)", "-", "-", "34 (from 40)"}},
      {"an amount in euros",
       {.amount = 5.0f},
       {100, 104.99f, 105, 109, 110},
       {"-", "-", "105 (from 100)", "-", "110 (from 105)"}},
      {"either threshold is enough",
       {.percent = 50.0f, .amount = 3.0f},
       {4, 6, 9, 12.5f, 13},
       {"-", "6 (from 4)", "9 (from 6)", "12.5 (from 9)", "-"}},
      {"0 % is any rise of a cent",
       {.percent = 0.0f},
       {20, 20, 20.01f, 20.01f, 19, 19.5f},
       {"-", "-", "20.01 (from 20)", "-", "-", "-"}},
      {"no price read yet: measured from the first price",
       rose_10,
       {0, 0, 20, 0, 22},
       {"-", "-", "-", "-", "22 (from 20)"}},
  };
  for (const Case& c : cases) {
    Refreshes refreshes({rule_of(c.movement)});
    EXPECT_EQ(refreshes.alerts(c.prices), c.alerts) << c.label;
  }
}

TEST(PriceMovesTest, AMovementIsTheRulesKindAboutTheAuctionAsSeen) {
  Refreshes refreshes({rule_of({.kind = RuleKind::price_fell, .amount = 1.0f})});
  (void)refreshes.refresh(with_price(20));
  const Detection found = refreshes.refresh(with_price(12.5f));
  ASSERT_EQ(found.events.size(), 1u);
  const AlertEvent& event = found.events[0];
  EXPECT_EQ(event.kind, EventKind::price_fell);
  EXPECT_EQ(event.rule_id, 7);
  EXPECT_EQ(event.search, k_chairs);
  EXPECT_EQ(event.auction, k_lot);
  EXPECT_EQ(event.description, "Stuhl Eiche");
  EXPECT_EQ(event.price, 12.5f);
  EXPECT_EQ(event.previous, 20.0f);
  EXPECT_EQ(found.references, (std::vector<ReferenceChange>{{7, k_lot, 12.5f}}));
}

// What the references hold after a refresh, beside what a refresh told bidwatch.db.
TEST(PriceMovesTest, ReferencesGoWithTheirAuctionAndTheirRule) {
  const Movement first_seen = {.since = PriceBasis::first_seen, .percent = 10.0f};
  const ReferenceChange kept{7, k_lot, 20.0f};
  const ReferenceChange gone{7, k_lot, std::nullopt};
  struct Case {
    std::string label;
    std::function<void(AlertRule&)> change;  // the rule before the second refresh
    Account second;
    std::vector<ReferenceChange> told;
    std::size_t held;
  };
  const auto same = [](AlertRule&) {};
  const Case cases[] = {
      {"the auction still there, the price as it was", same, with_price(20), {}, 1},
      {"the auction in another search", same, with_price(20, false, k_tables), {}, 1},
      {"the auction ended", same, with_price(21, true), {gone}, 0},
      {"the auction left every search", same, Account{}, {gone}, 0},
      {"the rule limited to another search",
       [](AlertRule& r) { r.searches = {k_tables}; },
       with_price(20),
       {gone},
       0},
      {"the rule disabled", [](AlertRule& r) { r.enabled = false; }, with_price(20), {gone}, 0},
      {"the rule now of another kind",
       [](AlertRule& r) { r.kind = RuleKind::price_fell; },
       with_price(20),
       {gone, kept},
       1},
      {"the rule now measuring since its last alert",
       [](AlertRule& r) { r.since = PriceBasis::last_alert; },
       with_price(20),
       {gone, kept},
       1},
      {"the rule with another threshold",
       [](AlertRule& r) { r.percent = 5.0f; },
       with_price(20),
       {},
       1},
      {"the rule another kind of rule",
       [](AlertRule& r) { r.kind = RuleKind::ended; },
       with_price(20),
       {gone},
       0},
  };
  for (const Case& c : cases) {
    Refreshes refreshes({rule_of(first_seen)});
    EXPECT_EQ(refreshes.refresh(with_price(20)).references, std::vector<ReferenceChange>{kept})
        << c.label;
    c.change(refreshes.rules()[0]);
    EXPECT_EQ(refreshes.refresh(c.second).references, c.told) << c.label;
    EXPECT_EQ(refreshes.references().size(), c.held) << c.label;
  }
  Refreshes removed({rule_of(first_seen)});
  (void)removed.refresh(with_price(20));
  removed.rules() = {rule_of({.percent = 1.0f}, 8)};
  EXPECT_EQ(removed.refresh(with_price(20)).references,
            (std::vector<ReferenceChange>{{8, k_lot, 20.0f}, gone}))
      << "a rule removed";
}

// The service's alerts on a database of their own, opened again as at a restart.
class PriceMovesServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    open();
    AlertChannel channel;
    channel.account = "alice";
    channel.address = "https://ntfy.example/alice";
    ASSERT_TRUE(alerts_->store().add_channel(channel));
    auto rule =
        alerts_->store().add_rule(rule_of({.since = PriceBasis::first_seen, .percent = 10.0f}, 0));
    ASSERT_TRUE(rule) << rule.error();
    rule_id_ = rule->id;
  }

  void open() {
    alerts_.reset();
    auto sender = std::make_unique<test::RecordingSender>();
    sender_ = sender.get();
    auto alerts =
        AlertService::open(dir_.file("bidwatch.db"), std::move(sender), [] { return k_now; });
    ASSERT_TRUE(alerts) << alerts.error();
    alerts_ = std::move(alerts).value();
  }

  // One refresh of alice to `price`, and the dispatcher's pass; the prices alerted so far.
  std::vector<float> refresh(float price) {
    const Account after = with_price(price);
    alerts_->watch().refreshed("alice", before_, after, {});
    before_ = after;
    alerts_->dispatcher().take_handed();
    alerts_->dispatcher().send_due();
    std::vector<float> prices;
    for (const test::SentAlert& sent : sender_->delivered()) {
      prices.push_back(sent.alert.events.at(0).price);
    }
    return prices;
  }

  std::vector<StoredReference> stored() {
    auto references = alerts_->store().references();
    EXPECT_TRUE(references) << references.error();
    return references ? *references : std::vector<StoredReference>{};
  }

  test::TempDir dir_;
  std::unique_ptr<AlertService> alerts_;
  test::RecordingSender* sender_ = nullptr;  // alerts_'s
  Account before_;
  std::int64_t rule_id_ = 0;
};

TEST_F(PriceMovesServiceTest, ARestartKeepsTheFirstSeenPrice) {
  EXPECT_TRUE(refresh(20).empty());
  ASSERT_EQ(stored().size(), 1u);
  EXPECT_EQ(stored()[0].account, "alice");
  EXPECT_EQ(stored()[0].rule, rule_id_);
  EXPECT_EQ(stored()[0].price, 20.0f);

  open();
  EXPECT_TRUE(refresh(21).empty()) << "measured from 20, not from 21 seen first after the start";
  EXPECT_EQ(refresh(22), std::vector<float>{22});
  const AlertEvent event = sender_->delivered().at(0).alert.events.at(0);
  EXPECT_EQ(event.kind, EventKind::price_rose);
  EXPECT_EQ(event.previous, 20.0f) << "the outbox keeps the previous price";

  open();
  EXPECT_TRUE(refresh(25).empty()) << "told before the restart, still over the threshold";
  EXPECT_TRUE(refresh(21).empty());
  EXPECT_EQ(refresh(23), std::vector<float>{23});
}

TEST_F(PriceMovesServiceTest, RemovingOrChangingTheRuleForgetsItsReferences) {
  (void)refresh(20);
  ASSERT_EQ(stored().size(), 1u);
  AlertRule rule = alerts_->store().rules("alice")->at(0);
  rule.percent = 5.0f;
  ASSERT_TRUE(alerts_->store().change_rule(rule));
  EXPECT_EQ(stored().size(), 1u) << "another threshold measures from the same price";
  rule.since = PriceBasis::last_alert;
  ASSERT_TRUE(alerts_->store().change_rule(rule));
  EXPECT_TRUE(stored().empty());

  (void)refresh(20);
  ASSERT_EQ(stored().size(), 1u);
  auto removed = alerts_->store().remove_rule("alice", rule_id_);
  ASSERT_TRUE(removed && *removed);
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(refresh(30).empty());
  open();
  EXPECT_TRUE(stored().empty());
}

TEST_F(PriceMovesServiceTest, AnAuctionThatEndedLeavesTheReferences) {
  (void)refresh(20);
  ASSERT_EQ(stored().size(), 1u);
  const Account ended = with_price(40, true);
  alerts_->watch().refreshed("alice", before_, ended, {});
  alerts_->dispatcher().take_handed();
  EXPECT_TRUE(stored().empty());
  EXPECT_TRUE(sender_->delivered().empty()) << "an ended auction is no price movement";
}

}  // namespace
}  // namespace bidwatch
