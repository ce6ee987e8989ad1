// How many connections an update cycle makes to the marketplace, with and without
// `[pacing] reuse_connections`.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cycle/paced_marketplace.hpp"
#include "cycle/update_daemon.hpp"
#include "store/store.hpp"
#include "support/fake_market.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t k_accounts = 3;
constexpr std::size_t k_searches = 2;
constexpr std::size_t k_auctions = 3;
// One listing per search and one page per auction: 3 * (2 + 2 * 3) = 24 requests.
constexpr std::size_t k_requests = k_accounts * (k_searches + k_searches * k_auctions);

// Gives k_auctions rows whose ids carry the search, so search 0-1 yields 0-1-0 to 0-1-2 and no two
// searches share an auction. The price of 12,50 differs from the 13,00 on the auction pages, which
// lets the test see that the pages were read.
std::string listing_page(const std::string& search) {
  std::string rows;
  for (std::size_t i = 0; i < k_auctions; ++i) {
    const std::string id = search + "-" + std::to_string(i);
    rows += "<tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/" + id + "\">Tisch " + id +
            "</a></td><td align=\"center\"><img src=\"pics/cache/" + id +
            ".jpg\"></td><td align=\"center\" nowrap>2 Tage 04:12</td><td>12,50 EUR</td></tr>\n";
  }
  return "<html><body><table>" + rows + "</table></body></html>";
}

// Listings under /list/<search>, auction pages under /market/item/; every request counted.
void serve_pages(test::FakeMarket& market, std::atomic<std::size_t>& requests) {
  market.handle([&requests](const test::FakeRequest& request) -> std::optional<test::FakeResponse> {
    // Counted before the target is looked at, so a request for an unexpected address would raise
    // the total as well. The counter is atomic because connections can be served at the same time.
    ++requests;
    if (request.target.starts_with("/list/")) {
      return test::FakeResponse::html(listing_page(request.target.substr(6)));
    }
    if (request.target.starts_with("/market/item/")) {
      return test::FakeResponse::html("<html><body><b>13,00 EUR</b></body></html>");
    }
    return std::nullopt;
  });
}

AccountMap accounts_on(const test::FakeMarket& market) {
  AccountMap accounts;
  for (std::size_t a = 0; a < k_accounts; ++a) {
    Account& account = accounts["user" + std::to_string(a)];
    for (std::size_t s = 0; s < k_searches; ++s) {
      // operator[] creates an empty query; the address is the key, for example one ending in
      // /list/2-1 for the second search of the third account.
      account.queries[market.url("/list/" + std::to_string(a) + "-" + std::to_string(s))];
    }
  }
  return accounts;
}

TEST(CycleConnectionsTest, ReusedConnectionsServeManyRequestsOtherwiseOneEach) {
  struct Case {
    bool reuse;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.reuse ? "reuse_connections true" : "reuse_connections false");
    test::FakeMarket market;
    // Makes the server willing to keep connections open, so that their number depends on the
    // client's setting.
    market.keep_connections(true);
    std::atomic<std::size_t> requests{0};
    serve_pages(market, requests);
    AccountStore store;
    store.replace_all(accounts_on(market));
    test::TempDir dir;
    const PacingSettings pacing{.reuse_connections = c.reuse};
    const MarketSettings market_settings =
        refresh_market_settings({market.base(), "http://calendar.example"}, pacing);
    UpdateDaemon daemon(
        store, dir.file("accounts.json"), 0ms,
        marketplace_refresh(paced_marketplace(live_marketplace(market_settings), pacing)));
    daemon.run_cycle();
    // Refreshes can still be running when run_cycle returns. The wait lasts about 1000 * 10 ms =
    // 10 s at most, and the assertion after it stops the test before it reads unfinished results.
    for (int i = 0; i < 1000 && store.refreshes_running() > 0; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(store.refreshes_running(), 0u);

    EXPECT_EQ(requests.load(), k_requests);
    std::size_t auctions = 0;
    const StoreSnapshot snapshot = store.snapshot();  // held for the loop: it owns the map
    for (const auto& [name, stored] : *snapshot) {
      for (const auto& [url, query] : stored.account->queries) {
        auctions += query.auctions.size();
        for (const auto& [address, auction] : query.auctions) EXPECT_EQ(auction.price, 13.0f);
      }
    }
    // 3 * 2 * 3 = 18 auctions. A lost listing row would show here, while the price check in the
    // loop sees just the auctions that are present.
    EXPECT_EQ(auctions, k_accounts * k_searches * k_auctions);
    if (c.reuse) {
      // At most one connection per refresh thread running at once.
      EXPECT_LE(market.connections_accepted(), k_accounts);
    } else {
      EXPECT_EQ(market.connections_accepted(), k_requests);
    }
  }
}

}  // namespace
}  // namespace bidwatch
