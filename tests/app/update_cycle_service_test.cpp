#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "records/json_reader.hpp"
#include "support/fake_market.hpp"
#include "support/test_service.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;

const char* const k_listing =
    "<html><body><table>"
    "<tr><th>Artikel</th></tr>"
    "<tr bgcolor=\"#ffffff\"><td align=\"LEFT\"><a href=\"item/1\">Sessel grün</a></td>"
    "<td align=\"center\"><img src=\"pics/cache/1.jpg\"></td>"
    "<td align=\"center\" nowrap>2 Tage 04:12</td><td>1.234,56 EUR</td></tr>"
    "</table></body></html>";

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits, bounded, until the service has printed ">>> Done." `cycles` times.
bool wait_for_cycles(const test::TestService& service, std::size_t cycles,
                     std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (count(service.output(), ">>> Done.\n") < cycles) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The whole service against a fake marketplace: the first cycle writes the file before the
// refresh has landed, the second, a pause of 2 s later in place of 30 s, writes the parsed
// auction with its calendar link.
TEST(UpdateCycleServiceTest, SecondCycleWritesTheRefreshedAuctions) {
  test::FakeMarket market;
  // The listing answers late enough that the first cycle's file is written before the
  // refresh can land, however busy the machine.
  test::FakeResponse late_listing = test::FakeResponse::html(k_listing);
  late_listing.delay_before_headers = 500ms;
  market.serve("/liste?q=sessel", late_listing);
  market.serve("/market/item/1", test::FakeResponse::html(
                                     "<b>1.300,00 EUR</b><img id=\"item_top_img\" src=\"p.jpg\">"));
  const std::string listing = market.url("/liste?q=sessel");

  test::TestService service;
  const test::TempDir& dir = service.dir();
  test::write_file(dir.file("accounts.json"),
                   R"({"alice": {"queries": {")" + listing + R"(": {}}}})");
  ServiceSeams seams;
  seams.cycle_pause = 2s;
  ASSERT_TRUE(service.start(
      {{"BIDWATCH_MARKET_BASE", market.base()}, {"BIDWATCH_CALENDAR_BASE", "http://calendar.test"}},
      seams))
      << service.output();
  ASSERT_TRUE(wait_for_cycles(service, 1, 10s)) << service.output();
  EXPECT_NE(service.output().find(">>> Running update...\n"), std::string::npos);
  auto first = read_account_map(test::read_file(dir.file("accounts.json")));
  ASSERT_TRUE(first) << first.error().describe();
  EXPECT_TRUE(first->at("alice").queries.at(listing).auctions.empty());

  ASSERT_TRUE(wait_for_cycles(service, 2, 45s)) << service.output();
  const std::string file = test::read_file(dir.file("accounts.json"));
  auto second = read_account_map(file);
  ASSERT_TRUE(second) << second.error().describe();
  const Query& query = second->at("alice").queries.at(listing);
  ASSERT_EQ(query.auctions.size(), 1u);
  const Auction& auction = query.auctions.at(market.base() + "/market/item/1");
  EXPECT_EQ(auction.desc, "Sessel grün");
  EXPECT_EQ(auction.price, 1300.0f);
  EXPECT_EQ(auction.remaining, 187'920);
  EXPECT_EQ(auction.thumb, market.base() + "/market/p.jpg");
  EXPECT_EQ(auction.gcal.rfind("http://calendar.test/calendar/event?action=TEMPLATE&dates=", 0), 0u)
      << auction.gcal;
  EXPECT_NE(auction.gcal.find("&text=Sessel+gr%C3%BCn&location=&details="), std::string::npos)
      << auction.gcal;
  EXPECT_NE(file.find("\"avg_price\": 1234.56\n"), std::string::npos) << file;
  EXPECT_TRUE(service.running());
}

}  // namespace
}  // namespace bidwatch
