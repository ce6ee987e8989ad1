/*
 * Runs the listing reader and the auction page reader over HTML text and compares what they give
 * back. Fixtures go from disk straight into the readers with no request in between; a fixed clock
 * and settings with test addresses replace the system clock and the real marketplace, so that
 * timestamps and links can be written out as constants. The listing tests look at row selection,
 * field values and the keys of the map; the later ones at challenge detection, the auction page's
 * price, picture and bid count, and the line printed for an error page.
 */
#include <gtest/gtest.h>

#include "scrape/auction_page.hpp"
#include "scrape/listing_page.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2019-10-05 12:00:00 UTC, read as +02:00.
constexpr std::int64_t k_now = 1'570'276'800;

MarketSettings test_settings() {
  MarketSettings settings;
  settings.market_base = "http://market.test";
  settings.calendar_base = "http://cal.test";
  return settings;
}

// Passed to the readers as their clock. Moment and UTC offset come in one reading, so an end time
// and its local display in the calendar link rest on the same instant.
ClockReading fixed_clock() { return {system_clock::time_point(seconds(k_now)), 2h}; }

std::string fixture(const std::string& name) {
  return test::read_file(std::string(BIDWATCH_FIXTURES) + "/" + name);
}

AuctionMap listing(const std::string& name) {
  return read_listing(fixture("listing/" + name), fixed_clock, test_settings());
}

// The only auction of a one-row listing fixture.
Auction only_auction(const std::string& name) {
  const AuctionMap auctions = listing(name);
  // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns an Auction. The test therefore runs on after a wrong count, and the
  // check for an empty map keeps begin() from being dereferenced there.
  EXPECT_EQ(auctions.size(), 1u) << name;
  return auctions.empty() ? Auction{} : auctions.begin()->second;
}

TEST(ListingPageTest, ReadsEveryFieldOfARow) {
  const AuctionMap auctions = listing("full_row.html");
  ASSERT_EQ(auctions.size(), 1u);
  const std::string url = "http://market.test/market/item.php?id=1";
  ASSERT_TRUE(auctions.contains(url));
  Auction expected;
  expected.price = 1234.56f;
  expected.desc = "Alte M\u00FCnze";
  expected.thumb = "http://market.test/market/pics/cache/1.jpg";
  // 3 days, 4 hours and 12 minutes: 259,200 + 14,400 + 720 seconds.
  expected.remaining = 274'320;
  expected.url = url;
  expected.timestamp = k_now + 274'320;
  // Ends 2019-10-08 16:12 UTC, 18:12 at +02:00.
  expected.gcal =
      "http://cal.test/calendar/event?action=TEMPLATE&dates=20191008T181200/20191008T181200"
      "&text=Alte+M%C3%BCnze&location=&details=";
  EXPECT_EQ(auctions.at(url), expected);
}

TEST(ListingPageTest, BidCountWhereTheRowShowsIt) {
  const AuctionMap auctions = listing("bids.html");
  ASSERT_EQ(auctions.size(), 2u);
  EXPECT_EQ(auctions.at("http://market.test/market/item/1").bids, 3);
  EXPECT_EQ(auctions.at("http://market.test/market/item/1").price, 12.5f);
  // A row that shows no count gives nullopt and not 0, so "not shown" and "no bids" stay apart.
  EXPECT_EQ(auctions.at("http://market.test/market/item/2").bids, std::nullopt);
}

TEST(ListingPageTest, OnlyRowsWithBgcolorNoAlignAndADirectLink) {
  const AuctionMap auctions = listing("row_kinds.html");
  ASSERT_EQ(auctions.size(), 1u);
  EXPECT_EQ(auctions.begin()->first, "http://market.test/market/empty-bgcolor");
  EXPECT_EQ(auctions.begin()->second.desc, "kept");
}

// A remaining time and timestamp of 0 together with an empty gcal mean that no end time was read;
// the picture falls back to a placeholder address and not to an empty one.
TEST(ListingPageTest, StartingValuesWhereNothingCanBeRead) {
  const Auction auction = only_auction("row_kinds.html");
  EXPECT_EQ(auction.price, 0.0f);
  EXPECT_EQ(auction.thumb, "http://market.test/market/images/picture.gif");
  EXPECT_EQ(auction.remaining, 0);
  EXPECT_EQ(auction.timestamp, 0);
  EXPECT_EQ(auction.gcal, "");
  EXPECT_FALSE(auction.is_price_final);
}

// The map is keyed by address, so rows whose link has none collide under the empty key and the
// later one replaces the earlier.
TEST(ListingPageTest, RowsWithoutAddressShareTheEmptyKey) {
  const AuctionMap auctions = listing("no_href.html");
  ASSERT_EQ(auctions.size(), 1u);
  ASSERT_TRUE(auctions.contains(""));
  EXPECT_EQ(auctions.at("").desc, "second without address");
  EXPECT_EQ(auctions.at("").url, "");
}

TEST(ListingPageTest, LaterRowWithTheSameAddressWins) {
  const Auction auction = only_auction("same_href.html");
  EXPECT_EQ(auction.desc, "later");
  EXPECT_EQ(auction.price, 20.0f);
}

struct FieldCase {
  const char* fixture;
  std::string desc;
  float price;
  std::string thumb;
  std::int64_t remaining;
};

TEST(ListingPageTest, CellRules) {
  const std::string placeholder = "http://market.test/market/images/picture.gif";
  // The double slash in market//pics stays as it is: the joined picture address is not normalised.
  // In singular_day.html a time that cannot be read leaves the price of the same row intact.
  const FieldCase cases[] = {
      {"desc_line_break.html", "\nTitle after a line break", 0.0f, placeholder, 0},
      {"desc_first_child.html", "Bold", 0.0f, placeholder, 0},
      {"price_parts.html", "x", 1234.56f, placeholder, 0},
      {"price_first_readable.html", "x", 7.5f, placeholder, 0},
      {"pictures.html", "x", 0.0f, "http://market.test/market//pics/cache/2.jpg", 0},
      {"no_picture.html", "x", 0.0f, placeholder, 0},
      {"time_parts.html", "x", 0.0f, placeholder, 187'920},
      {"time_cell_any_element.html", "x", 0.0f, placeholder, 2'700},
      {"singular_day.html", "x", 3.0f, placeholder, 0},
  };
  for (const auto& c : cases) {
    const Auction auction = only_auction(c.fixture);
    EXPECT_EQ(auction.desc, c.desc) << c.fixture;
    EXPECT_EQ(auction.price, c.price) << c.fixture;
    EXPECT_EQ(auction.thumb, c.thumb) << c.fixture;
    EXPECT_EQ(auction.remaining, c.remaining) << c.fixture;
    // Without a time the timestamp stays 0 and does not become k_now + 0. With one it is the
    // clock's second plus the time left, such as 1,570,276,800 + 2,700 = 1,570,279,500, and the
    // link is there exactly when the time is.
    EXPECT_EQ(auction.timestamp, c.remaining == 0 ? 0 : k_now + c.remaining) << c.fixture;
    EXPECT_EQ(auction.gcal.empty(), c.remaining == 0) << c.fixture;
  }
}

TEST(ListingPageTest, ReadsTheClockPerRowWithATime) {
  // Two fixtures are joined into one page. Rows without a readable time must not consult the
  // clock, so the count stays at 1 although the page has several rows.
  int readings = 0;
  const WallClock counting = [&readings] {
    ++readings;
    return fixed_clock();
  };
  (void)read_listing(fixture("listing/time_parts.html") + fixture("listing/no_href.html"), counting,
                     test_settings());
  EXPECT_EQ(readings, 1);
}

TEST(ListingPageTest, EmptyOrForeignPagesGiveNoAuctions) {
  // The last input is not valid UTF-8 and opens tags it never finishes; it too has to end in an
  // empty map.
  for (const char* html : {"", "<html><body><p>Keine Treffer</p></body></html>", "\xFF\xFE<<"}) {
    EXPECT_TRUE(read_listing(html, fixed_clock, test_settings()).empty()) << html;
  }
}

// What can be told apart: a page that tests whether a person asks carries a captcha or a
// challenge by name; a search form alone is on the marketplace's own pages too, the listing
// of a search that found nothing included, and on a listing with rows nothing is looked for.
TEST(ChallengePageTest, MarkersTellAChallengeAFormDoesNot) {
  const struct {
    const char* fixture;
    bool challenge;
  } cases[] = {
      {"pages/challenge_captcha.html", true},
      {"pages/challenge_script.html", true},
      {"pages/empty_result_with_search_form.html", false},
      {"pages/listing_with_search_form.html", false},
      {"listing/full_row.html", false},
  };
  for (const auto& c : cases) {
    const ListingReading reading =
        read_listing_page(fixture(c.fixture), fixed_clock, test_settings());
    EXPECT_EQ(reading.challenge, c.challenge) << c.fixture;
    // The auction page reader must reach the same verdict on the same HTML. The second operand
    // keeps the expectation at false for a page that has auction rows.
    EXPECT_EQ(read_auction_page(fixture(c.fixture), test_settings()).challenge,
              c.challenge && reading.auctions.empty())
        << c.fixture;
  }
}

struct AuctionPageCase {
  const char* fixture;
  // Members left out of the braces keep their defaults, so {120.0f, std::nullopt} also expects
  // that no bid count is found.
  AuctionPageReading reading;
};

TEST(AuctionPageTest, ReadsLastPriceAndLastMainPicture) {
  // A main picture without a source gives the placeholder, while a page with no main picture gives
  // nullopt, which tells an update to leave the stored picture alone.
  const AuctionPageCase cases[] = {
      {"two_prices.html", {120.0f, std::nullopt}},
      {"price_without_eur.html", {std::nullopt, std::nullopt}},
      {"price_in_font.html", {99.5f, std::nullopt}},
      {"picture.html", {std::nullopt, "http://market.test/market/pics/cache/4711.jpg"}},
      {"picture_without_src.html", {std::nullopt, "http://market.test/market/images/picture.gif"}},
      {"nothing.html", {std::nullopt, std::nullopt}},
      {"bids.html", {13.0f, std::nullopt, 1}},
  };
  for (const auto& c : cases) {
    const auto reading =
        read_auction_page(fixture(std::string("auction/") + c.fixture), test_settings());
    EXPECT_EQ(reading.price, c.reading.price) << c.fixture;
    EXPECT_EQ(reading.thumb, c.reading.thumb) << c.fixture;
    EXPECT_EQ(reading.bids, c.reading.bids) << c.fixture;
  }
}

TEST(AuctionPageTest, ErrorLineHoldsTheWholeBodyOnOneLine) {
  // Quotes, backslashes and control bytes are escaped, so a body of many lines stays one line of
  // output, and an ESC sequence such as "\x1B[2J", which clears a terminal, is shown and not
  // carried out. With an error Status the reason takes the place of the body.
  EXPECT_EQ(error_page_line("<h1>\"Fehler\"</h1>\n\tC:\\x\r\x01", Status()),
            "ERR \"<h1>\\\"Fehler\\\"</h1>\\n\\tC:\\\\x\\r\\u0001\"");
  EXPECT_EQ(error_page_line("a\x7F\x1B[2Jb", Status()), "ERR \"a\\u007f\\u001b[2Jb\"");
  EXPECT_EQ(error_page_line("", Status::error("http://m/x: body not complete within 2000 ms")),
            "ERR unreadable body: http://m/x: body not complete within 2000 ms");
}

}  // namespace
}  // namespace bidwatch
