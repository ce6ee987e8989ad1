// The alerts over update cycles of the daemon on the fake marketplace, through the history:
// a page that changes between cycles, then fails for two cycles and works again.
#include "alerts/alert_watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alert_service.hpp"
#include "cycle/update_daemon.hpp"
#include "history/side_store.hpp"
#include "store/store.hpp"
#include "support/fake_market.hpp"
#include "support/recording_sender.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::FakeMarket;
using test::FakeResponse;

std::string row(const std::string& id, const std::string& desc) {
  return "<tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/" + id + "\">" + desc +
         "</a></td><td align=\"center\"><img src=\"pics/cache/" + id +
         ".jpg\"></td><td align=\"center\" nowrap>2 Tage 04:12</td><td>12,50 EUR</td></tr>";
}

std::string listing(const std::string& rows) {
  return "<html><body><table>" + rows + "</table></body></html>";
}

class AlertWatchTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* id : {"1", "2"}) {
      market_.serve(std::string("/market/item/") + id,
                    FakeResponse::html("<html><body><b>13,00 EUR</b></body></html>"));
    }
    auto history = SideStore::open(dir_.file("bidwatch.db"));
    ASSERT_TRUE(history) << history.error();
    history_ = std::move(history).value();
    auto sender = std::make_unique<test::RecordingSender>();
    sender_ = sender.get();
    auto alerts = AlertService::open(dir_.file("bidwatch.db"), std::move(sender));
    ASSERT_TRUE(alerts) << alerts.error();
    alerts_ = std::move(alerts).value();

    AlertStore& store = alerts_->store();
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
    Account alice;
    alice.queries[market_.url("/list")];
    accounts_.replace_all({{"alice", alice}});
    daemon_ = std::make_unique<UpdateDaemon>(
        accounts_, dir_.file("accounts.json"), 0ms,
        alerting_refresh(
            live_marketplace({market_.base(), "http://calendar.example"}),
            [this](const std::string& name, const Account& account, const Marketplace& market) {
              return history_->refresh(name, account, market);
            },
            alerts_->watch()));
  }

  void TearDown() override { wait_for_refreshes(); }

  void wait_for_refreshes() {
    for (int i = 0; i < 1000 && accounts_.refreshes_running() > 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }

  // One cycle of the daemon with the listing page answering `page`, then the dispatcher's
  // pass.
  void cycle(FakeResponse page) {
    market_.serve("/list", std::move(page));
    daemon_->run_cycle();
    wait_for_refreshes();
    ASSERT_EQ(accounts_.refreshes_running(), 0u);
    alerts_->dispatcher().take_handed();
    alerts_->dispatcher().send_due();
  }

  std::vector<std::string> delivered() const {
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
  std::unique_ptr<SideStore> history_;
  test::RecordingSender* sender_ = nullptr;
  std::unique_ptr<AlertService> alerts_;
  AccountStore accounts_;
  std::unique_ptr<UpdateDaemon> daemon_;
};

TEST_F(AlertWatchTest, CyclesOnAChangingMarketplaceAlertEachEventOnce) {
  const FakeResponse down = FakeResponse::html("", 503);
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins"))));
  EXPECT_TRUE(delivered().empty()) << "the first listing of a search brings nothing new";
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins") + row("2", "Stuhl zwei"))));
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins") + row("2", "Stuhl zwei"))));
  cycle(down);
  EXPECT_EQ(delivered().size(), 1u) << "one failing cycle is not yet two";
  cycle(down);
  cycle(down);
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins"))));
  cycle(FakeResponse::html(listing(row("1", "Stuhl eins"))));
  const std::string search = market_.url("/list");
  EXPECT_EQ(delivered(),
            (std::vector<std::string>{"new_auction Stuhl zwei", "search_failing " + search,
                                      "search_recovered " + search}));
}

}  // namespace
}  // namespace bidwatch
