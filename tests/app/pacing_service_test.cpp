// The service's manners toward the marketplace through the real refresh on the fake
// marketplace, its cycles run one at a time on a clock of the test's: a 429 or 503 stops
// every request to the host for as long as it asks (or a doubling minute), two refusals in a
// row do the same, the first ordinary answer ends it; the contact goes with the User-Agent.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/service.hpp"
#include "base/console.hpp"
#include "support/cycle_service.hpp"
#include "support/fake_market.hpp"
#include "support/http_client.hpp"
#include "support/temp_dir.hpp"
#include "support/test_service.hpp"

namespace bidwatch {
namespace {

using test::FakeMarket;
using test::FakeResponse;

// Unix seconds from which the fixture's tests count their times. It is 2030-03-17 17:46:40 UTC, so
// a wait of 120 seconds ends at the 17:48:40 that one test expects in the printed line.
constexpr std::int64_t k_start = 1'900'000'000;

std::string listing_page() {
  return "<html><body><table><tr bgcolor=\"#f0f0f0\"><td align=\"LEFT\"><a href=\"item/1\">"
         "Stuhl</a></td><td align=\"center\"><img src=\"pics/1.jpg\"></td><td align=\"center\" "
         "nowrap>2 Tage 04:12</td><td>12,50 EUR</td></tr></table></body></html>";
}

// The lines printed while it lives.
class PrintedLines {
 public:
  // The lines bring their own line ends, which is why they are joined without a separator. The
  // lock lets a line arrive on another thread while the test reads the text.
  PrintedLines() {
    redirect_lines([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      text_ += line;
    });
  }
  // Takes the callback away before the members it uses are destroyed.
  ~PrintedLines() { redirect_lines({}); }
  // The callback holds this object's address, so the object must stay where it is. Deleting the
  // copy operations rules out moves as well.
  PrintedLines(const PrintedLines&) = delete;
  PrintedLines& operator=(const PrintedLines&) = delete;

  // Returns a copy made under the lock, so the caller can search it while more lines arrive.
  [[nodiscard]] std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

// Works on its own copy of the response and returns that, so a page passed in by name stays as it
// was.
FakeResponse with_header(FakeResponse response, std::string name, std::string value) {
  response.headers.emplace_back(std::move(name), std::move(value));
  return response;
}

// Requests of one cycle: to the listing page, to the auction's own page.
struct Hits {
  std::size_t listing = 0;
  std::size_t auction = 0;
  bool operator==(const Hits&) const = default;
};

// Lets a failed comparison print the counts. It stands in the namespace of Hits, where the test
// library finds it.
std::ostream& operator<<(std::ostream& out, const Hits& hits) {
  return out << "{listing " << hits.listing << ", auction " << hits.auction << "}";
}

class PacingServiceTest : public testing::Test {
 protected:
  // Apart from SetUp so that a test can open the service again with other settings; `service_`
  // must be reset first, as both would use the same directory. The account has one search with one
  // known auction, which gives a cycle two pages to ask for.
  void open(const Settings& settings) {
    market_.serve("/market/item/1",
                  FakeResponse::html("<html><body><b>13,00 EUR</b></body></html>"));
    ServiceSeams seams = test::seams_in(dir_);
    // Reads `now_` at each call, so setting that member moves the service's time. It is atomic
    // because the service may ask from another thread.
    seams.clock = [this] { return now_.load(); };
    Account alice;
    Auction known;
    known.url = market_.url("/market/item/1");
    known.desc = "Stuhl";
    // Three days past the start, far beyond the 450 seconds that the latest cycle here reaches.
    known.timestamp = k_start + std::int64_t{3} * 24 * 3600;
    alice.queries[market_.url("/list")].auctions[known.url] = known;
    service_ = Service::open(settings, {{"alice", alice}}, std::move(seams));
  }

  void SetUp() override { open(test::settings_on(market_.base())); }

  // Lets running refreshes end before the members go. The pointer can be empty when a test stopped
  // between reset and open.
  void TearDown() override {
    if (service_) (void)test::wait_for_refreshes(*service_);
  }

  // One cycle `after` seconds past the start with the listing answering `page`: the requests
  // of the listing and of the auction page that reached the marketplace in it.
  Hits cycle_at(std::int64_t after, FakeResponse page) {
    // The marketplace counts from its own start, so the hits of one cycle are the difference
    // between two readings.
    const Hits before{market_.hits("/list"), market_.hits("/market/item/1")};
    now_ = k_start + after;
    market_.serve("/list", std::move(page));
    service_->run_cycle();
    // The counts are read after the refreshes have ended; earlier, a request still on its way
    // would be missing from this cycle and show up in the next.
    EXPECT_TRUE(test::wait_for_refreshes(*service_));
    return {market_.hits("/list") - before.listing,
            market_.hits("/market/item/1") - before.auction};
  }

  [[nodiscard]] std::optional<std::int64_t> waited_until() const {
    const auto wait = service_->pacer().wait_for(market_.url("/list"));
    if (!wait) return std::nullopt;
    return wait->until;
  }

  // Destroyed in reverse order, so the service goes first, while the clock value, the directory
  // and the marketplace it uses still exist.
  FakeMarket market_;
  test::TempDir dir_;
  std::atomic<std::int64_t> now_{k_start};
  std::unique_ptr<Service> service_;
};

const Hits k_none{0, 0};
const Hits k_both{1, 1};

TEST_F(PacingServiceTest, RetryAfterStopsEveryRequestToTheHostUntilThen) {
  PrintedLines output;
  const FakeResponse busy = with_header(FakeResponse::html("", 429), "Retry-After", "120");
  EXPECT_EQ(cycle_at(0, busy), (Hits{1, 0})) << "the auction page waits too";
  EXPECT_EQ(waited_until(), k_start + 120);
  // A copy, not a pointer into the store, so the later cycles cannot change what they are compared
  // with.
  const Account kept = *service_->store().find("alice")->account;
  // 119 is the last second of the wait. At 120 the requests go out again, so the moment named by
  // `until` no longer belongs to the wait.
  for (std::int64_t after : {30, 60, 90, 119}) {
    EXPECT_EQ(cycle_at(after, FakeResponse::html(listing_page())), k_none) << after;
  }
  EXPECT_EQ(*service_->store().find("alice")->account, kept) << "the account keeps its values";
  EXPECT_EQ(cycle_at(120, FakeResponse::html(listing_page())), k_both);
  EXPECT_FALSE(waited_until());
  EXPECT_EQ(cycle_at(150, FakeResponse::html(listing_page())), k_both) << "back to normal";
  const std::string lines = output.text();
  EXPECT_NE(lines.find("Marketplace " + market_.base() +
                       " asked to wait (429): no requests to it until 2030-03-17 17:48:40 UTC\n"),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("Marketplace " + market_.base() + " answers again: requests to it go on\n"),
            std::string::npos)
      << lines;
}

// Each cycle that falls on the end of a wait sends one request, is refused and doubles the wait:
// 60 seconds from 0, 120 from 60, 240 from 180, which ends at 420. The cycles at 30 and 150 fall
// inside a wait, send nothing and do not lengthen it.
TEST_F(PacingServiceTest, WithoutRetryAfterTheWaitDoublesFromAMinuteUntilAnOrdinaryAnswer) {
  const FakeResponse down = FakeResponse::html("", 503);
  EXPECT_EQ(cycle_at(0, down), (Hits{1, 0}));
  EXPECT_EQ(waited_until(), k_start + 60);
  EXPECT_EQ(cycle_at(30, down), k_none);
  EXPECT_EQ(cycle_at(60, down), (Hits{1, 0}));
  EXPECT_EQ(waited_until(), k_start + 60 + 120);
  EXPECT_EQ(cycle_at(150, down), k_none);
  EXPECT_EQ(cycle_at(180, down), (Hits{1, 0}));
  EXPECT_EQ(waited_until(), k_start + 180 + 240);
  EXPECT_EQ(cycle_at(420, FakeResponse::html(listing_page())), k_both);
  // The doubling starts over after the ordinary answer.
  EXPECT_EQ(cycle_at(450, down), (Hits{1, 0}));
  // 60 seconds again, not the 480 that a fourth refusal in a row would bring.
  EXPECT_EQ(waited_until(), k_start + 450 + 60);
}

TEST_F(PacingServiceTest, RefusalsStopRequestsFromTheSecondInARow) {
  const FakeResponse forbidden =
      FakeResponse::html("<html><body>Zugriff verweigert</body></html>", 403);
  // Told by the captcha form in its page, where the other refusal has the status 403. Both must be
  // treated alike.
  const FakeResponse challenge = FakeResponse::html(
      "<html><body><form action=\"/verify\"><div class=\"captcha-box\"></div></form>"
      "</body></html>");
  const FakeResponse auction_page =
      FakeResponse::html("<html><body><b>13,00 EUR</b></body></html>");
  for (const FakeResponse& refusal : {forbidden, challenge}) {
    SCOPED_TRACE(refusal.status);
    // The second kind of refusal starts with a new service, so no wait or count is left from the
    // first. The clock goes back to the start with it.
    service_.reset();
    open(test::settings_on(market_.base()));
    // A refusal followed by an ordinary answer is no refusal in a row.
    EXPECT_EQ(cycle_at(0, refusal), k_both);
    // The listing is refused but the auction page still answers as usual, which ends the row in
    // each of these two cycles.
    EXPECT_EQ(cycle_at(30, refusal), k_both);
    EXPECT_FALSE(waited_until());
    // From here the auction page refuses too. At 60 the listing is the first refusal and the
    // auction page the second, so both requests go out before the wait begins.
    market_.serve("/market/item/1", refusal);
    EXPECT_EQ(cycle_at(60, refusal), k_both) << "the second refusal in a row stops the rest";
    EXPECT_EQ(waited_until(), k_start + 60 + 60);
    EXPECT_EQ(service_->pacer().wait_for(market_.url("/list"))->reason, WaitReason::refused);
    EXPECT_EQ(cycle_at(90, refusal), k_none);
    // No ordinary answer has come since, so a single refusal is now enough: the wait starts after
    // the listing and the auction page is not asked for.
    EXPECT_EQ(cycle_at(120, refusal), (Hits{1, 0}));
    EXPECT_EQ(waited_until(), k_start + 120 + 120) << "and the wait doubles";
    // The auction page still refuses here, but the listing has just answered normally, so that is
    // again a first refusal and both pages are requested.
    EXPECT_EQ(cycle_at(240, FakeResponse::html(listing_page())), (Hits{1, 1}));
    market_.serve("/market/item/1", auction_page);
  }
}

TEST_F(PacingServiceTest, WithBackOffOffEveryCycleAsksAgain) {
  Settings settings = test::settings_on(market_.base());
  settings.pacing.back_off = false;
  // SetUp has already opened a service with the usual settings; it has to be gone before another
  // opens in the same directory.
  service_.reset();
  open(settings);
  const FakeResponse busy = with_header(FakeResponse::html("", 429), "Retry-After", "600");
  EXPECT_EQ(cycle_at(0, busy), k_both);
  // With backing off on, the 600 seconds asked for would cover this cycle and it would send
  // nothing.
  EXPECT_EQ(cycle_at(30, busy), k_both);
  EXPECT_FALSE(waited_until());
}

TEST_F(PacingServiceTest, ContactGoesWithTheUserAgent) {
  Settings settings = test::settings_on(market_.base());
  settings.market.contact = "ops@example.org";
  service_.reset();
  open(settings);
  EXPECT_EQ(cycle_at(0, FakeResponse::html(listing_page())), k_both);
  const std::string expected = "bidwatch/" BIDWATCH_VERSION " (+ops@example.org)";
  EXPECT_EQ(market_.last_request("/list")->header("user-agent"), expected);
  EXPECT_EQ(market_.last_request("/market/item/1")->header("user-agent"), expected);
}

TEST_F(PacingServiceTest, RequestsAreCountedByHost) {
  EXPECT_EQ(cycle_at(0, FakeResponse::html(listing_page())), k_both);
  EXPECT_EQ(cycle_at(30, FakeResponse::html(listing_page())), k_both);
  const PacingReport report = service_->pacer().report();
  // Two cycles of two requests, 30 seconds apart, so all four lie within the hour. Both pages
  // share one host and are counted under the marketplace's base address.
  EXPECT_EQ(report.requests.last_hour, 4u);
  EXPECT_EQ(report.requests.by_host,
            (std::vector<std::pair<std::string, std::uint64_t>>{{market_.base(), 4}}));
}

// The running service tells of a wait on the searches route, on /api/pacing and in /metrics.
TEST(PacingRoutesTest, AWaitIsToldByTheRoutesAndTheMetrics) {
  FakeMarket market;
  market.serve("/list", with_header(FakeResponse::html("", 429), "Retry-After", "3600"));
  test::TestService service;
  test::write_file(service.dir().file("accounts.json"),
                   R"({"alice": {"queries": {")" + market.url("/list") + R"(": {}}}})");
  ServiceSeams seams;
  // With an hour between cycles the test sees the first one alone, which is why the count by host
  // further down is exactly 1.
  seams.cycle_pause = std::chrono::hours(1);
  ASSERT_TRUE(service.start({{"BIDWATCH_MARKET_BASE", market.base()}}, seams)) << service.output();
  ASSERT_TRUE(service.wait_for_output(">>> Done.\n")) << service.output();
  ASSERT_TRUE(test::wait_for_refreshes(service.service())) << service.output();
  // This service is given no clock by the test, so the end of the wait cannot be known beforehand.
  // It is read from the pacer, and the three routes must all report that same number.
  const auto wait = service.service().pacer().wait_for(market.url("/list"));
  ASSERT_TRUE(wait) << service.output();
  const std::string until = std::to_string(wait->until);

  const test::HttpReply searches = service.get("/api/accounts/alice/searches");
  // A refused request is not recorded as a check, so health stays null and the wait is told beside
  // it.
  EXPECT_NE(searches.body.find(R"("health":null)"), std::string::npos)
      << "not checked: " << searches.body;
  EXPECT_NE(searches.body.find(R"("wait":{"reason":"asked_to_wait","until":)" + until + "}"),
            std::string::npos)
      << searches.body;
  const test::HttpReply pacing = service.get("/api/pacing");
  EXPECT_EQ(pacing.status, 200);
  EXPECT_NE(pacing.body.find(R"("waits":[{"host":")" + market.base() + R"(","until":)" + until +
                             R"(,"reason":"asked_to_wait","status":429}])"),
            std::string::npos)
      << pacing.body;
  EXPECT_NE(pacing.body.find(R"("by_host":{")" + market.base() + R"(":1})"), std::string::npos)
      << pacing.body;
  const test::HttpReply metrics = service.get("/metrics");
  EXPECT_NE(metrics.body.find("bidwatch_market_wait_until_seconds{host=\"" + market.base() +
                              "\",reason=\"asked_to_wait\"} " + until + "\n"),
            std::string::npos)
      << metrics.body;
  EXPECT_NE(metrics.body.find("bidwatch_market_requests_by_host_total{host=\"" + market.base() +
                              "\"} 1\n"),
            std::string::npos)
      << metrics.body;
  EXPECT_EQ(service.stop(), 0);
}

// The proxied pictures say who asks as the update cycle's requests do.
TEST(PacingRoutesTest, ContactGoesWithProxiedPictures) {
  FakeMarket market;
  market.serve("/market/pics/1.jpg", FakeResponse::html("jpeg"));
  test::TestService service;
  ServiceSeams seams;
  seams.cycle_pause = std::chrono::hours(1);
  ASSERT_TRUE(service.start(
      {{"BIDWATCH_MARKET_BASE", market.base()}, {"BIDWATCH_CONTACT", "https://example.org/me"}},
      seams))
      << service.output();
  // The picture's address is one part of the path, so its slashes and colons have to be encoded.
  EXPECT_EQ(service.get("/proxy/" + test::percent_encode(market.url("/market/pics/1.jpg"))).body,
            "jpeg");
  EXPECT_EQ(market.last_request("/market/pics/1.jpg")->header("user-agent"),
            "bidwatch/" BIDWATCH_VERSION " (+https://example.org/me)");
  EXPECT_EQ(service.stop(), 0);
}

}  // namespace
}  // namespace bidwatch
