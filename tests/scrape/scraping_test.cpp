// The scraping calls against a fake marketplace on 127.0.0.1: what they return and what
// they print for each kind of answer.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <vector>

#include "scrape/auction_page.hpp"
#include "scrape/listing_page.hpp"
#include "support/captured_output.hpp"
#include "support/fake_market.hpp"
#include "support/temp_dir.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::FakeMarket;
using test::FakeResponse;

std::string fixture(const std::string& name) {
  return test::read_file(std::string(BIDWATCH_FIXTURES) + "/" + name);
}

// A newline ends a line and does not start another: "a\nb\n" gives two lines, and a last line
// without a newline still counts. Empty text gives no lines but a lone "\n" gives one empty line,
// so printed.empty() proves that not even a newline was written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// What `run` printed on standard output, line by line.
template <class F>
std::vector<std::string> printed_by(F&& run) {
  // Capturing has to start before the call, or its output would go to the real stdout. `run`
  // returns nothing here; the lambdas hand their results out through captured references.
  test::capture_stdout();
  run();
  return lines_of(test::captured_stdout());
}

// GoogleTest builds a new object for each test, so every test has its own marketplace: pages
// served and hits counted in one test do not show in another.
class ScrapingTest : public testing::Test {
 protected:
  std::string serve_listing(const std::string& target, FakeResponse response) {
    market_.serve(target, std::move(response));
    return market_.url(target);
  }

  FakeMarket market_;
  // The fake marketplace is on 127.0.0.1 while its links name market.test.
  const MarketSettings settings_{.market_base = "http://market.test",
                                 .calendar_base = "http://cal.test",
                                 .allow_private_addresses = true};
};

TEST_F(ScrapingTest, ListingIsReadFromTheMarket) {
  const std::string url =
      serve_listing("/search?q=m%C3%BCnze", FakeResponse::html(fixture("listing/full_row.html")));
  AuctionMap auctions;
  const auto printed = printed_by([&] { auctions = auctions_from_url(url, settings_); });
  EXPECT_TRUE(printed.empty());
  ASSERT_EQ(auctions.size(), 1u);
  const Auction& auction = auctions.begin()->second;
  EXPECT_EQ(auction.desc, "Alte M\u00FCnze");
  EXPECT_EQ(auction.price, 1234.56f);
  EXPECT_EQ(auction.url, "http://market.test/market/item.php?id=1");
  EXPECT_EQ(auctions.begin()->first, auction.url);
  // The escaped target arrives as it was given, neither decoded nor escaped a second time, and is
  // requested once.
  EXPECT_EQ(market_.hits("/search?q=m%C3%BCnze"), 1u);
}

TEST_F(ScrapingTest, QuietEmptyMapForErrorStatusAndEmptyPage) {
  const std::string missing = market_.url("/nothing-here");
  // The body has a readable row, so an empty map shows that the status decides and the body of an
  // error answer is not read as a listing.
  const std::string error_page =
      serve_listing("/error", FakeResponse::html(fixture("listing/full_row.html"), 500));
  const std::string empty = serve_listing("/empty", FakeResponse::html(""));
  for (const std::string& url : {missing, error_page, empty}) {
    AuctionMap auctions;
    const auto printed = printed_by([&] { auctions = auctions_from_url(url, settings_); });
    EXPECT_TRUE(auctions.empty()) << url;
    EXPECT_TRUE(printed.empty()) << url;
  }
}

// These requests end without a usable answer: a closed port, a file address given directly or
// reached by a redirect, one redirect more than the ten followed, and an empty address. Unlike an
// error status they print a line.
TEST_F(ScrapingTest, FailedRequestPrintsOneLine) {
  FakeResponse to_file = FakeResponse::redirect("file:///etc/passwd");
  const std::string redirect_to_file = serve_listing("/to-file", to_file);
  const std::string eleven = market_.url(market_.serve_redirect_chain(
      "r11", 11, FakeResponse::html(fixture("listing/full_row.html"))));
  for (const std::string& url :
       {test::closed_port_url("/listing"), std::string("file:///etc/passwd"), redirect_to_file,
        eleven, std::string("")}) {
    AuctionMap auctions;
    const auto printed = printed_by([&] { auctions = auctions_from_url(url, settings_); });
    EXPECT_TRUE(auctions.empty()) << url;
    // ASSERT, because printed[0] is read next.
    ASSERT_EQ(printed.size(), 1u) << url;
    // The line must name the address asked for. An empty address needs wording of its own, since
    // searching for an empty text succeeds in any line.
    EXPECT_NE(printed[0].find(url.empty() ? "(empty address)" : url), std::string::npos)
        << printed[0];
  }
  // The chain breaks off at the limit, so no request gets as far as this target.
  EXPECT_EQ(market_.hits("/r11/0"), 0u);
}

TEST_F(ScrapingTest, ListingCheckTellsHowThePageLooked) {
  MarketSettings here = settings_;
  // Makes the fake marketplace the market itself, so that fetched addresses belong to it; with
  // settings_ the market is market.test and the same page counts as lying elsewhere.
  here.market_base = market_.base();
  const std::string closed = test::closed_port_url("/listing");
  struct Case {
    std::string url;
    // A reference, so the cases share the two settings objects; both outlive the table.
    const MarketSettings& settings;
    ListingCheck check;  // `error` for a failed request: the line printed
  };
  // The fourth value follows the address: true under `here` for pages that answered, even with
  // 404, and false under settings_. The fifth tells a page with listing rows from one without,
  // even if no row gives an auction: the table with a lone "-" cell has 0 auctions and true, the
  // plain paragraph has 0 and false.
  const Case cases[] = {
      {serve_listing("/full", FakeResponse::html(fixture("listing/full_row.html"))),
       here,
       {200, "", 1, true, true}},
      {market_.url("/full"), settings_, {200, "", 1, false, true}},
      {serve_listing("/text", FakeResponse::html("<p>Wartung</p>")),
       here,
       {200, "", 0, true, false}},
      {serve_listing("/cells", FakeResponse::html("<table><tr bgcolor=x><td>-</td></tr></table>")),
       here,
       {200, "", 0, true, true}},
      {market_.url("/nothing-here"), here, {404, "", 0, true, false}},
      {closed, here, {std::nullopt, "", 0, false, false}},
  };
  for (const Case& c : cases) {
    ListingFetch fetched;
    const auto printed = printed_by([&] { fetched = fetch_listing(c.url, c.settings); });
    // The text of a failed request varies with address and system, so it is taken from the output.
    // The comparison then proves that the line printed and the error returned are the same.
    ListingCheck want = c.check;
    if (!want.status) {
      ASSERT_EQ(printed.size(), 1u) << c.url;
      want.error = printed[0];
    } else {
      EXPECT_TRUE(printed.empty()) << c.url;
    }
    EXPECT_EQ(fetched.check, want) << c.url;
    EXPECT_EQ(fetched.auctions.size(), want.rows) << c.url;
  }
}

// Together with the chain of eleven above, this fixes the limit: the tenth redirect is still
// followed.
TEST_F(ScrapingTest, TenRedirectsAreFollowed) {
  const std::string url = market_.url(market_.serve_redirect_chain(
      "r10", 10, FakeResponse::html(fixture("listing/full_row.html"))));
  EXPECT_EQ(auctions_from_url(url, settings_).size(), 1u);
}

TEST_F(ScrapingTest, GzipAndWindows1252PagesAreDecoded) {
  FakeResponse zipped = FakeResponse::html(fixture("listing/full_row.html"));
  zipped.gzip = true;
  // Byte FC is the u with diaeresis in both Latin-1 and windows-1252, but byte 80 is the euro sign
  // in windows-1252 alone. The check after the loop therefore tells whether the declared charset
  // was really used.
  FakeResponse latin = FakeResponse::html(
      "<table><tr bgcolor=x><td align=LEFT><a href=a>M\xFCnze \x80</a></td></tr></table>");
  latin.content_type = "text/html; charset=windows-1252";
  for (const std::string& url :
       {serve_listing("/zipped", zipped), serve_listing("/latin", latin)}) {
    const AuctionMap auctions = auctions_from_url(url, settings_);
    ASSERT_EQ(auctions.size(), 1u) << url;
    EXPECT_NE(auctions.begin()->second.desc.find("M\u00FCnze"), std::string::npos) << url;
  }
  EXPECT_EQ(auctions_from_url(market_.url("/latin"), settings_).begin()->second.desc,
            "M\u00FCnze \u20AC");
}

TEST_F(ScrapingTest, SlowBodyHitsTheLimitAndCountsAsAnEmptyPage) {
  FakeResponse slow = FakeResponse::html(fixture("listing/full_row.html"));
  slow.stall_in_body = 10s;
  const std::string url = serve_listing("/slow", slow);
  AuctionMap auctions;
  // The steady clock is not moved by changes to the system time, so the measured span is real.
  const auto start = std::chrono::steady_clock::now();
  const auto printed = printed_by([&] { auctions = auctions_from_url(url, settings_); });
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(auctions.empty());
  // A body that does not arrive in time is quiet, unlike a failed connection, which prints a line.
  EXPECT_TRUE(printed.empty());
  // The body limit is 2 s; the upper bound only has to stay clear of the 10 s stall.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 7s);
}

// An auction with recognisable values in its fields, so that a field changed by mistake shows up.
// It ends an hour from now, which keeps the final flag false in an update; tests of an ended
// auction set the timestamp to 0.
Auction known_auction(std::string url) {
  Auction auction;
  auction.price = 42.0f;
  auction.desc = "desc";
  auction.gcal = "gcal";
  auction.thumb = "thumb";
  auction.remaining = 7;
  auction.url = std::move(url);
  auction.timestamp = std::time(nullptr) + 3600;
  return auction;
}

TEST_F(ScrapingTest, UpdateTakesPriceAndPictureFromTheAuctionPage) {
  market_.serve("/market/item/1", FakeResponse::html(fixture("auction/two_prices.html") +
                                                     fixture("auction/picture.html")));
  Auction auction = known_auction(market_.url("/market/item/1"));
  const auto printed = printed_by([&] { auction.update(settings_); });
  EXPECT_TRUE(printed.empty());
  Auction expected = known_auction(auction.url);
  // known_auction reads the clock again and a second may have passed since the first call, so the
  // timestamp is copied over.
  expected.timestamp = auction.timestamp;
  expected.price = 120.0f;
  expected.thumb = "http://market.test/market/pics/cache/4711.jpg";
  EXPECT_EQ(auction, expected);
}

TEST_F(ScrapingTest, UpdateOnAnErrorPagePrintsErrAndChangesOnlyTheFinalFlag) {
  market_.serve("/market/item/2",
                FakeResponse::html("<b>99,00 EUR</b>\n<img id=\"item_top_img\" src=\"x\">", 500));
  Auction auction = known_auction(market_.url("/market/item/2"));
  // An end in the past. The final flag is set from the time even when the page is no use, while
  // the price and picture in the error body must be ignored.
  auction.timestamp = 0;
  Auction expected = auction;
  expected.is_price_final = true;
  const auto printed = printed_by([&] { auction.update(settings_); });
  ASSERT_EQ(printed.size(), 1u);
  // Quotes and the line break of the body are escaped, which is what keeps the output to one line.
  EXPECT_EQ(printed[0], "ERR \"<b>99,00 EUR</b>\\n<img id=\\\"item_top_img\\\" src=\\\"x\\\">\"");
  EXPECT_EQ(auction, expected);
}

TEST_F(ScrapingTest, UpdateWithAFailedRequestPrintsOneLineAndChangesOnlyTheFinalFlag) {
  for (const std::string& url : {std::string(""), test::closed_port_url("/market/x")}) {
    Auction auction = known_auction(url);
    auction.timestamp = 0;
    Auction expected = auction;
    // The end test runs here as well, although no page arrived at all; price and picture keep
    // their old values.
    expected.is_price_final = true;
    const auto printed = printed_by([&] { auction.update(settings_); });
    EXPECT_EQ(printed.size(), 1u) << url;
    EXPECT_EQ(auction, expected) << url;
  }
}

TEST_F(ScrapingTest, EndTestComparesWholeSecondsWithTheTimestamp) {
  market_.serve("/market/item/3", FakeResponse::html("<b>5,00 EUR</b>"));
  struct Case {
    std::int64_t timestamp;
    std::int64_t now;
    bool is_final;
  };
  // The end second itself still counts as running: at 1000 with a timestamp of 1000 the price is
  // not final, at 1001 it is.
  for (const Case c : {Case{1000, 1000, false}, Case{1000, 1001, true}, Case{1000, 999, false}}) {
    Auction auction = known_auction(market_.url("/market/item/3"));
    auction.timestamp = c.timestamp;
    // Starts from the opposite value, so the update has to write the flag in both directions and
    // also take back a true one.
    auction.is_price_final = !c.is_final;
    update_from_auction_page(auction, c.now, settings_);
    EXPECT_EQ(auction.is_price_final, c.is_final) << c.now;
    EXPECT_EQ(auction.price, 5.0f);
  }
  // Goes through the member function with the system clock in place of a given moment; the end is
  // an hour ahead.
  Auction running = known_auction(market_.url("/market/item/3"));
  running.update(settings_);
  EXPECT_FALSE(running.is_price_final);
}

TEST_F(ScrapingTest, UnreadableAuctionPageLeavesPriceAndPicture) {
  FakeResponse slow = FakeResponse::html(fixture("auction/two_prices.html"));
  slow.stall_in_body = 10s;
  market_.serve("/market/item/4", slow);
  Auction auction = known_auction(market_.url("/market/item/4"));
  Auction expected = auction;
  const auto printed = printed_by([&] { auction.update(settings_); });
  EXPECT_TRUE(printed.empty());
  // Equal as a whole, flag included, since the auction ends in the future.
  EXPECT_EQ(auction, expected);
}

TEST_F(ScrapingTest, PrivateAddressesAreFetchedOnlyAsTheMarket) {
  const std::string listing =
      serve_listing("/search", FakeResponse::html(fixture("listing/full_row.html")));
  market_.serve("/market/item/5", FakeResponse::html("<b>5,00 EUR</b>"));
  const std::string item = market_.url("/market/item/5");
  // allow_private_addresses keeps its default here, unlike in settings_, and the market is a
  // different host, so the loopback address is refused.
  MarketSettings elsewhere;
  elsewhere.market_base = "http://market.test";
  MarketSettings market;
  // The same default, but the market itself now has the loopback address, which is enough to
  // permit the fetch.
  market.market_base = market_.base();

  AuctionMap auctions;
  auto printed = printed_by([&] { auctions = auctions_from_url(listing, elsewhere); });
  EXPECT_TRUE(auctions.empty());
  EXPECT_EQ(printed, std::vector<std::string>{
                         listing + ": refused to connect to 127.0.0.1, a loopback address"});
  Auction auction = known_auction(item);
  const Auction unchanged = auction;
  printed = printed_by([&] { auction.update(elsewhere); });
  EXPECT_EQ(printed, std::vector<std::string>{
                         item + ": refused to connect to 127.0.0.1, a loopback address"});
  EXPECT_EQ(auction, unchanged);
  // The refusal comes before a request is sent. The counts are checked here because the permitted
  // fetches below raise them.
  EXPECT_EQ(market_.hits("/search"), 0u);
  EXPECT_EQ(market_.hits("/market/item/5"), 0u);

  // The pages were served all along, so the settings alone make the difference.
  EXPECT_EQ(auctions_from_url(listing, market).size(), 1u);
  auction.update(market);
  EXPECT_EQ(auction.price, 5.0f);
}

}  // namespace
}  // namespace bidwatch
