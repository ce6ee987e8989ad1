// The demo marketplace's pages read through the service's own page readers: what `make demo`
// shows depends on them fitting together.
#include "demo/demo_catalog.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "scrape/auction_page.hpp"
#include "scrape/listing_page.hpp"

namespace bidwatch {
namespace {

constexpr std::int64_t k_opened = 1'700'000'000;

// The readers put these bases in front of the addresses they return, and `target_of` cuts
// `market_base` off again to get back to a page target.
MarketSettings settings() {
  MarketSettings s;
  s.market_base = "http://127.0.0.1:9";
  s.calendar_base = "http://calendar.example";
  return s;
}

AuctionMap listing_at(const std::string& words, std::int64_t now) {
  const auto url = demo::listing_url("", words);
  const auto page = demo::demo_page(url, k_opened, now);
  EXPECT_TRUE(page.has_value()) << url;
  // A clock fixed at `now` makes the times the reader works out exact, so a test can expect
  // `timestamp` to equal `now + remaining`.
  const WallClock clock = [now] {
    return ClockReading{std::chrono::system_clock::time_point(std::chrono::seconds(now)),
                        std::chrono::seconds(0)};
  };
  // ASSERT macros cannot be used in a function that returns a value, so a missing page is recorded
  // above and read as an empty listing here.
  return page ? read_listing(page->body, clock, settings()) : AuctionMap{};
}

// The page target of an auction address ("http://127.0.0.1:9/market/item/3?q=...").
std::string target_of(const std::string& url) { return url.substr(settings().market_base.size()); }

TEST(DemoCatalogTest, ListingRowsReadAsRunningAuctions) {
  const std::int64_t now = k_opened + 60;
  const AuctionMap auctions = listing_at("lego technic", now);
  ASSERT_EQ(auctions.size(), 8u);
  for (const auto& [key, a] : auctions) {
    EXPECT_EQ(key, a.url);
    EXPECT_TRUE(a.url.starts_with("http://127.0.0.1:9/market/item/")) << a.url;
    EXPECT_NE(a.desc.find("Lego Technic"), std::string::npos) << a.desc;
    EXPECT_GT(a.price, 0.0f) << a.desc;
    EXPECT_TRUE(a.thumb.starts_with("http://127.0.0.1:9/market/cache/thumbs/")) << a.thumb;
    EXPECT_GT(a.remaining, 60) << a.desc;
    EXPECT_EQ(a.timestamp, now + a.remaining) << a.desc;
    EXPECT_TRUE(a.gcal.starts_with("http://calendar.example/calendar/event?")) << a.gcal;

    // The auction's own page shows the same price and a picture of its own.
    const auto page = demo::demo_page(target_of(a.url), k_opened, now);
    ASSERT_TRUE(page.has_value()) << a.url;
    const AuctionPageReading reading = read_auction_page(page->body, settings());
    // Listing and auction page are read by different readers, yet the prices have to agree
    // exactly, without a tolerance.
    EXPECT_EQ(reading.price, a.price) << a.url;
    ASSERT_TRUE(reading.thumb.has_value());
    const auto picture = demo::demo_page(target_of(*reading.thumb), k_opened, now);
    ASSERT_TRUE(picture.has_value()) << *reading.thumb;
    // These eight bytes are the signature that starts every PNG file. The hex escape ends before
    // the P, which is not a hex digit.
    EXPECT_TRUE(picture->body.starts_with("\x89PNG\r\n\x1a\n")) << *reading.thumb;
  }
}

TEST(DemoCatalogTest, PricesMoveAndAuctionsEnd) {
  const AuctionMap early = listing_at("carrera bahn", k_opened + 30);
  const AuctionMap later = listing_at("carrera bahn", k_opened + std::int64_t{20} * 60);
  EXPECT_EQ(later.size(), 6u) << "two auctions have ended and left the listing";
  int risen = 0;
  for (const auto& [url, a] : later) {
    // Nothing may appear in the later listing that was not in the early one; this also keeps `at`
    // below from throwing.
    ASSERT_TRUE(early.contains(url));
    EXPECT_GE(a.price, early.at(url).price);
    // The comparison adds 1 for each price that strictly rose, so a total of 6 means that all six
    // remaining auctions went up.
    risen += a.price > early.at(url).price;
  }
  EXPECT_EQ(risen, 6);
  // An ended auction's page still shows its final price.
  for (const auto& [url, a] : early) {
    // Leaves only the two auctions that were listed early and have ended since.
    if (later.contains(url)) continue;
    const auto page = demo::demo_page(target_of(url), k_opened, k_opened + std::int64_t{20} * 60);
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->body.find("Auktion beendet"), std::string::npos);
    EXPECT_TRUE(read_auction_page(page->body, settings()).price.has_value());
  }
  EXPECT_TRUE(listing_at("carrera bahn", k_opened + std::int64_t{7} * 86400).empty());
}

TEST(DemoCatalogTest, TrickyDescriptionsArriveAsPlainText) {
  const AuctionMap auctions = listing_at("tricky", k_opened + 10);
  std::vector<std::string> descs;
  for (const auto& [url, a] : auctions) descs.push_back(a.desc);
  // The text as it should be after the reader has undone the page's escaping. Put into the page
  // unescaped, the last one would close its table cell and start a new row.
  for (const char* expected :
       {"<img src=x onerror=alert(1)>", "\"Bestpreis\" & <b>fett</b> – Größe 42 '100%'",
        "</td></tr><tr><td>kein neues Feld</td></tr>"}) {
    EXPECT_NE(std::find(descs.begin(), descs.end(), expected), descs.end()) << expected;
  }
}

TEST(DemoCatalogTest, UnknownAddressesGiveNoPage) {
  // A listing has eight auctions, and item 8 is already out of range, as is picture -1. The other
  // targets are an unknown path, an item that is not a number, and pages that lack the search
  // words in `q`.
  for (const char* target : {"/nothing", "/market/list", "/market/item/8?q=x", "/market/item/x?q=x",
                             "/market/item/1", "/market/cache/pics/-1.png?q=x"}) {
    EXPECT_FALSE(demo::demo_page(target, k_opened, k_opened).has_value()) << target;
  }
}

}  // namespace
}  // namespace bidwatch
