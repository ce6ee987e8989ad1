// The alerts over update cycles of the service on the fake marketplace, through the history
// (the Service as the program wires them, its cycles run one at a time): a page that changes
// between cycles, then fails for two cycles and works again.
#include "alerts/alert_watch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "alerts/alert_service.hpp"
#include "app/service.hpp"
#include "support/cycle_service.hpp"
#include "support/fake_market.hpp"
#include "support/recording_sender.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using test::FakeMarket;
using test::FakeResponse;

// Every row carries the same remaining time and the same 12,50 EUR, so two listings differ only in
// which auctions they hold. `id` and `desc` go into the markup unescaped.
std::string row(const std::string& id, const std::string& desc) {
  return "<tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/" + id + "\">" + desc +
         "</a></td><td align=\"center\"><img src=\"pics/cache/" + id +
         ".jpg\"></td><td align=\"center\" nowrap>2 Tage 04:12</td><td>12,50 EUR</td></tr>";
}

std::string listing(const std::string& rows) {
  return "<html><body><table>" + rows + "</table></body></html>";
}

// The service runs on the fake marketplace with one account, one search and one channel. No test
// talks to a real receiver: each reads what the recording sender kept.
class AlertWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    // The auctions' own pages say 13,00 EUR while the listing says 12,50 EUR, so a price in an
    // alert shows which page it came from.
    for (const char* id : {"1", "2"}) {
      market_.serve(std::string("/market/item/") + id,
                    FakeResponse::html("<html><body><b>13,00 EUR</b></body></html>"));
    }
    ServiceSeams seams = test::seams_in(dir_);
    // The service owns the sender; the fixture keeps a plain pointer to read it back, valid only
    // as long as the service holds that sender.
    seams.alert_sender = [this](const Settings&) -> std::unique_ptr<AlertSender> {
      auto sender = std::make_unique<test::RecordingSender>();
      sender_ = sender.get();
      return sender;
    };
    Account alice;
    // The subscript alone inserts the search, with default settings.
    alice.queries[market_.url("/list")];
    service_ =
        Service::open(test::settings_on(market_.base()), {{"alice", alice}}, std::move(seams));
    ASSERT_NE(service_->history(), nullptr);
    ASSERT_NE(service_->alerts(), nullptr);

    AlertStore& store = service_->alerts()->store();
    AlertChannel channel;
    channel.account = "alice";
    channel.address = "https://ntfy.example/alice";
    ASSERT_TRUE(store.add_channel(channel));
    for (RuleKind kind : {RuleKind::new_auction, RuleKind::search_failing}) {
      AlertRule rule;
      rule.account = "alice";
      rule.kind = kind;
      rule.failing_cycles = 2;
      ASSERT_TRUE(store.add_rule(rule));
    }
  }

  void TearDown() override {
    // TearDown also runs when an assertion in SetUp failed, so there may be no service yet.
    if (service_) (void)test::wait_for_refreshes(*service_);
  }

  // One cycle of the daemon with the listing page answering `page`, then the dispatcher's
  // pass.
  void cycle(FakeResponse page) {
    // The page has to be in place before the cycle starts, as the refresh fetches it.
    market_.serve("/list", std::move(page));
    service_->run_cycle();
    (void)test::wait_for_refreshes(*service_);
    // The result of the wait is dropped, so a refresh still running after it shows up here, before
    // the alerts are looked at.
    ASSERT_EQ(service_->store().refreshes_running(), 0u);
    service_->alerts()->dispatcher().take_handed();
    service_->alerts()->dispatcher().send_due();
  }

  // Gives one line per sent alert, made from its first event only: the kind, then the description,
  // or the search's URL when the event names no auction.
  [[nodiscard]] std::vector<std::string> delivered() const {
    std::vector<std::string> out;
    for (const test::SentAlert& sent : sender_->delivered()) {
      const AlertEvent& event = sent.alert.events.at(0);
      out.push_back(std::string(to_string(event.kind)) + " " +
                    (event.auction.empty() ? event.search : event.description));
    }
    return out;
  }

  FakeMarket market_;
  test::TempDir dir_;
  test::RecordingSender* sender_ = nullptr;  // the service's
  // Declared last and so destroyed first, while the marketplace and the directory it uses still
  // exist.
  std::unique_ptr<Service> service_;
};

TEST_F(AlertWatchTest, CyclesOnAChangingMarketplaceAlertEachEventOnce) {
  const FakeResponse down = FakeResponse::html("", 500);
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins"))));
  EXPECT_TRUE(delivered().empty()) << "the first listing of a search brings nothing new";
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins") + row("2", "Stuhl zwei"))));
  // The same listing again: auction 2 is known by now and must not be told twice.
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins") + row("2", "Stuhl zwei"))));
  cycle(down);
  EXPECT_EQ(delivered().size(), 1u) << "one failing cycle is not yet two";
  cycle(down);
  // The second failure reached `failing_cycles`; a third in a row must add no further alert.
  cycle(down);
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins"))));
  // A second good cycle must not repeat the recovery.
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins"))));
  const std::string search = market_.url("/list");
  EXPECT_EQ(delivered(),
            (std::vector<std::string>{"new_auction Stuhl zwei", "search_failing " + search,
                                      "search_recovered " + search}));
}

// A price that rose on the auction's own page between cycles, measured from the price of the
// cycle before, through the history, the watch, the dispatcher and its outbox.
TEST_F(AlertWatchTest, APriceRisingOnTheAuctionsPageIsToldWithThePriceBefore) {
  AlertRule rule;
  rule.account = "alice";
  rule.kind = RuleKind::price_rose;
  rule.amount = 5.0f;
  ASSERT_TRUE(service_->alerts()->store().add_rule(rule));
  const FakeResponse page = FakeResponse::html(listing(row("1", "Stuhl eins")));
  // Changes only the auction's own page; the listing keeps its 12,50 EUR.
  const auto priced = [this](const char* price) {
    market_.serve("/market/item/1", FakeResponse::html(std::string("<html><body><b>") + price +
                                                       " EUR</b></body></html>"));
  };
  cycle(page);
  cycle(page);
  priced("17,00");
  cycle(page);
  EXPECT_TRUE(delivered().empty()) << "4 € up is less than 5 €";
  // 18 - 13 is exactly 5, which is enough for the rule. Measured from the 17,00 in between, the
  // rise would be 1 and no alert would be due.
  priced("18,00");
  cycle(page);
  cycle(page);
  // An assertion that ends the test, since the next line reads the first alert.
  ASSERT_EQ(delivered(), std::vector<std::string>{"price_rose Stuhl eins"});
  const AlertEvent event = sender_->delivered().at(0).alert.events.at(0);
  EXPECT_EQ(event.price, 18.0f);
  EXPECT_EQ(event.previous, 13.0f);
}

}  // namespace
}  // namespace bidwatch
