/*
 * Checks fetching over HTTP against a fake market on the loopback address, and the decoding of the
 * bytes that come back. Two outcomes are kept apart: a failed request has an error description and
 * no response, while an answer, even with an error status, counts as a response and says
 * separately whether its body was read. Since loopback is refused by default, a fetch meant to
 * reach the market needs a policy that exempts its origin or is open. Redirects, time and size
 * limits, request counting and the address check at each hop are covered too.
 */
#include "net/http_fetch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/charset.hpp"
#include "support/fake_market.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono_literals;
using test::FakeMarket;
using test::FakeResponse;
using Clock = std::chrono::steady_clock;

// The policy of a service whose configured marketplace is `market`.
AddressPolicy market_origin(const FakeMarket& market) { return {origin_of(market.base()), false}; }

// The options are taken by value, so a caller's other settings stay and only the policy is
// replaced.
FetchOptions reaching(const FakeMarket& market, FetchOptions options = {}) {
  options.address_policy = market_origin(market);
  return options;
}

TEST(HttpFetchTest, AnyStatusIsAResponseWithBodyAndContentType) {
  FakeMarket market;
  market.serve("/page?x=1", FakeResponse::html("<p>gone</p>", 410));
  const auto response =
      http_get(market.url("/page?x=1"), scraping_fetch_options(market_origin(market)));
  ASSERT_TRUE(response.ok()) << response.error().description;
  // An error status is still an answer; only a request that got no usable answer makes the result
  // an error.
  EXPECT_EQ(response->status, 410);
  EXPECT_EQ(response->body, "<p>gone</p>");
  EXPECT_EQ(response->content_type, "text/html; charset=utf-8");
  EXPECT_TRUE(response->body_read) << response->body_read.message();
}

TEST(HttpFetchTest, SendsOnlyTheClientsOwnHeaders) {
  FakeMarket market;
  FakeResponse page = FakeResponse::html("ok");
  page.headers.emplace_back("Set-Cookie", "session=1");
  market.serve("/a", page);
  ASSERT_TRUE(http_get(market.url("/a"), reaching(market)).ok());
  // The first answer sets a cookie; this second request is the one last_request returns, so a
  // stored cookie would show in it.
  ASSERT_TRUE(http_get(market.url("/a"), reaching(market)).ok());
  const auto request = market.last_request("/a");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->header("accept"), "*/*");
  EXPECT_EQ(request->header("accept-encoding"), "gzip");
  EXPECT_EQ(request->header("user-agent").rfind("bidwatch/", 0), 0u);
  EXPECT_EQ(request->header("cookie"), "");  // no cookie carried to the next request
}

// An address stored before control characters were refused is fetched with all its bytes.
TEST(HttpFetchTest, AddressWithANulIsFetchedWholeNotCutAtIt) {
  FakeMarket market;
  market.serve("/a", FakeResponse::html("cut"));
  market.serve("/a%00b%0D%0A", FakeResponse::html("whole"));
  // The length 4 is needed because the literal starts with a NUL and would otherwise make an empty
  // string. The bytes must arrive percent-encoded, as %00, b, %0D and %0A, and not end the address
  // at /a.
  const auto response = http_get(market.url("/a") + std::string("\0b\r\n", 4), reaching(market));
  ASSERT_TRUE(response.ok()) << response.error().description;
  EXPECT_EQ(response->body, "whole");
  EXPECT_EQ(market.hits("/a"), 0u);
}

TEST(HttpFetchTest, DecodesGzip) {
  FakeMarket market;
  FakeResponse page = FakeResponse::html(std::string(5000, 'a') + "end");
  page.gzip = true;
  market.serve("/z", page);
  const auto response = http_get(market.url("/z"), reaching(market));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->body, std::string(5000, 'a') + "end");
}

TEST(HttpFetchTest, FollowsTenRedirectsButNotEleven) {
  FakeMarket market;
  const std::string ten = market.serve_redirect_chain("ten", 10, FakeResponse::html("final"));
  const std::string eleven = market.serve_redirect_chain("eleven", 11, FakeResponse::html("x"));
  const auto followed = http_get(market.url(ten), reaching(market));
  ASSERT_TRUE(followed.ok()) << followed.error().description;
  EXPECT_EQ(followed->body, "final");
  const auto refused = http_get(market.url(eleven), reaching(market));
  ASSERT_FALSE(refused.ok());
  // The error is filed under the address first asked for, not under the hop where following
  // stopped.
  EXPECT_EQ(refused.error().description.rfind(market.url(eleven) + ": ", 0), 0u);
  EXPECT_EQ(market.hits("/eleven/0"), 0u);
}

TEST(HttpFetchTest, FetchesOnlyHttpAndHttps) {
  FakeMarket market;
  // Covers the redirect as well as the direct address: limiting schemes only at the start would
  // let a server send the client to a local file.
  market.serve("/to-file", FakeResponse::redirect("file:///etc/passwd"));
  for (const std::string& url :
       {std::string("file:///etc/passwd"), std::string("ftp://127.0.0.1/"), market.url("/to-file"),
        std::string(""), std::string("not an address")}) {
    const auto response = http_get(url, reaching(market));
    ASSERT_FALSE(response.ok()) << url;
    // An empty address would leave the line starting with a bare colon, so a fixed text takes its
    // place.
    const std::string shown = url.empty() ? "(empty address)" : url;
    EXPECT_EQ(response.error().description.rfind(shown + ": ", 0), 0u)
        << response.error().description;
    EXPECT_EQ(response.error().description.find('\n'), std::string::npos);
  }
}

TEST(HttpFetchTest, RefusesARedirectToFtp) {
  FakeMarket market;
  market.serve("/to-ftp", FakeResponse::redirect("ftp://127.0.0.1/x"));
  const std::string url = market.url("/to-ftp");
  const auto response = http_get(url, scraping_fetch_options(market_origin(market)));
  ASSERT_FALSE(response.ok()) << response->status;
  // The library's own words follow (on 7.88: "not supported or disabled in libcurl").
  EXPECT_EQ(response.error().description.rfind(url + ": Protocol \"ftp\" ", 0), 0u)
      << response.error().description;
  // One hit shows that the redirect itself was fetched and the refusal fell on the hop after it.
  EXPECT_EQ(market.hits("/to-ftp"), 1u);
}

TEST(HttpFetchTest, DescriptionStaysOnOneLine) {
  // The newline sits in the address, which error lines quote; it must not split such a line in
  // two.
  const auto response = http_get("http://127.0.0.1:1/a\nb");
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().description.find('\n'), std::string::npos);
}

TEST(HttpFetchTest, UnreachableHostIsAFailedRequest) {
  const std::string url = test::closed_port_url("/listing");
  const auto response = http_get(url, scraping_fetch_options(AddressPolicy::open()));
  ASSERT_FALSE(response.ok());
  EXPECT_EQ(response.error().description.rfind(url + ": ", 0), 0u);
  EXPECT_GT(response.error().description.size(), url.size() + 2);
}

TEST(HttpFetchTest, LateHeadersHitTheResponseLimit) {
  FakeMarket market;
  FakeResponse late = FakeResponse::html("late");
  late.delay_before_headers = 10s;
  market.serve("/late", late);
  const auto start = Clock::now();
  const auto response =
      http_get(market.url("/late"), scraping_fetch_options(market_origin(market)));
  const auto took = Clock::now() - start;
  ASSERT_FALSE(response.ok());
  // The limit is 2 s; the upper bound only has to stay clear of the 10 s the page waits.
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 7s);
}

TEST(HttpFetchTest, SlowBodyHitsTheBodyLimitWithTheStatusKnown) {
  FakeMarket market;
  FakeResponse slow = FakeResponse::html(std::string(4000, 'b'));
  slow.stall_in_body = 10s;
  market.serve("/slow", slow);
  const auto start = Clock::now();
  const auto response =
      http_get(market.url("/slow"), scraping_fetch_options(market_origin(market)));
  const auto took = Clock::now() - start;
  // The headers came in time, so the request succeeds and the status is known; only body_read
  // carries the timeout.
  ASSERT_TRUE(response.ok()) << response.error().description;
  EXPECT_EQ(response->status, 200);
  ASSERT_FALSE(response->body_read);
  EXPECT_EQ(response->body_read.message(),
            market.url("/slow") + ": body not complete within 2000 ms");
  // A body that was not finished is left empty, so a caller cannot take half a page for a whole
  // one.
  EXPECT_EQ(response->body, "");
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 7s);
}

TEST(HttpFetchTest, ResponseAndBodyLimitsAreSeparate) {
  FakeMarket market;
  FakeResponse page = FakeResponse::html("first half, second half");
  // Together longer than one 2 s limit, each well within its own.
  page.delay_before_headers = 1200ms;
  page.stall_in_body = 1200ms;
  market.serve("/both", page);
  // A single limit over the whole request would fail here: 1200 ms and 1200 ms make 2400 ms
  // against 2000 ms.
  const auto response =
      http_get(market.url("/both"), scraping_fetch_options(market_origin(market)));
  ASSERT_TRUE(response.ok()) << response.error().description;
  EXPECT_TRUE(response->body_read) << response->body_read.message();
  EXPECT_EQ(response->body, "first half, second half");
}

TEST(HttpFetchTest, BodyOverTheLimitIsNotRead) {
  EXPECT_EQ(FetchOptions{}.max_body, 16u * 1024 * 1024);
  FakeMarket market;
  // One byte over the limit set below, while /fits has exactly 2000: the limit itself is still
  // allowed.
  market.serve("/big", FakeResponse::html(std::string(2001, 'x')));
  FakeResponse zipped = FakeResponse::html(std::string(2001, 'x'));
  zipped.gzip = true;  // small on the wire, too large decoded
  market.serve("/big.gz", zipped);
  market.serve("/fits", FakeResponse::html(std::string(2000, 'x')));
  FetchOptions options = reaching(market);
  options.max_body = 2000;
  for (const char* target : {"/big", "/big.gz"}) {
    const auto response = http_get(market.url(target), options);
    ASSERT_TRUE(response.ok()) << target;
    EXPECT_EQ(response->status, 200);
    // The limit counts decoded bytes, so the gzip page fails with the same message as the plain
    // one.
    EXPECT_EQ(response->body_read.message(), market.url(target) + ": body larger than 2000 bytes")
        << target;
    EXPECT_FALSE(response->body_read) << target;
    EXPECT_EQ(response->body, "") << target;
  }
  const auto fits = http_get(market.url("/fits"), options);
  ASSERT_TRUE(fits.ok());
  EXPECT_EQ(fits->body.size(), 2000u);
}

TEST(HttpFetchTest, PostSendsItsBodyAndHeadersAndFollowsNoRedirect) {
  FakeMarket market;
  market.serve("/in", FakeResponse::html("taken", 201));
  market.serve("/moved", FakeResponse::redirect("/in", 307));
  const HttpPost post{"application/json", std::string(3000, 'j'), {"X-Extra: one two"}};
  const auto taken = http_post(market.url("/in"), post, reaching(market));
  ASSERT_TRUE(taken.ok()) << taken.error().description;
  EXPECT_EQ(taken->status, 201);
  EXPECT_EQ(taken->body, "taken");
  const auto request = market.last_request("/in");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->body, post.body);
  EXPECT_EQ(request->header("content-type"), "application/json");
  EXPECT_EQ(request->header("x-extra"), "one two");
  EXPECT_EQ(request->header("user-agent").rfind("bidwatch/", 0), 0u);

  // A 307 asks the client to repeat the POST with its body elsewhere; http_post hands back the 307
  // instead and leaves that choice to the caller.
  const auto moved = http_post(market.url("/moved"), post, reaching(market));
  ASSERT_TRUE(moved.ok()) << moved.error().description;
  EXPECT_EQ(moved->status, 307);
  // Still the one hit of the first POST, so the body did not go out a second time to /in.
  EXPECT_EQ(market.hits("/in"), 1u);

  HttpPost put = post;
  // http_post sends the method named in the post, so a PUT carries its body and headers the same
  // way.
  put.method = "PUT";
  const auto replaced = http_post(market.url("/in"), put, reaching(market));
  ASSERT_TRUE(replaced.ok()) << replaced.error().description;
  const auto put_request = market.last_request("/in");
  ASSERT_TRUE(put_request);
  EXPECT_EQ(put_request->method, "PUT");
  EXPECT_EQ(put_request->body, post.body);
  EXPECT_EQ(put_request->header("x-extra"), "one two");
}

TEST(HttpFetchTest, ShownAddressStandsForTheAddressInErrorLines) {
  FetchOptions options;
  options.address_policy = AddressPolicy::open();
  // When set, this text replaces the whole address in error lines, so a token in a path or query
  // does not end up in a log.
  options.shown_address = "http://127.0.0.1";
  const std::string url = test::closed_port_url("/token-in-path?key=token-in-query");
  const auto failed = http_post(url, HttpPost{"text/plain", "x", {}}, options);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().description.rfind("http://127.0.0.1: ", 0), 0u)
      << failed.error().description;
  // Searching for the common start of both tokens covers the path and the query, including in
  // words that follow the shown address.
  EXPECT_EQ(failed.error().description.find("token-in"), std::string::npos)
      << failed.error().description;
  options.shown_address.clear();
  const auto plain = http_get(url, options);
  ASSERT_FALSE(plain.ok());
  EXPECT_EQ(plain.error().description.rfind(url + ": ", 0), 0u) << plain.error().description;
}

TEST(HttpFetchTest, ManyRequestsAtOnce) {
  constexpr int k_clients = 200;
  FakeMarket market;
  FakeResponse page = FakeResponse::html("ok");
  page.delay_before_headers = 500ms;
  market.serve("/p", page);
  // Generous limits: this is about fetches not getting in each other's way, and 200 threads
  // start slowly under the sanitizers on a busy machine.
  FetchOptions options;
  options.response_timeout = 20s;
  options.total_timeout = 30s;
  options.address_policy = market_origin(market);
  std::vector<std::thread> threads;
  // Threads only count good answers; the checks run on the test's own thread after the joins.
  std::atomic<int> good{0};
  for (int i = 0; i < k_clients; ++i) {
    threads.emplace_back([&] {
      const auto r = http_get(market.url("/p"), options);
      if (r.ok() && r->body == "ok") ++good;
    });
  }
  // The lambdas hold references to options, market and good, so the threads must end before the
  // totals are read or those objects destroyed.
  for (auto& t : threads) t.join();
  EXPECT_EQ(good, k_clients);
  EXPECT_EQ(market.hits("/p"), static_cast<std::size_t>(k_clients));
  // Fetches that waited on each other would overlap once at most; how many overlap beyond
  // that depends on how fast threads start (slow under ThreadSanitizer), so the bound is low.
  EXPECT_GT(market.max_concurrent(), 50u);
}

TEST(HttpFetchTest, CountedRequestsAreCountedByKindAndOutcome) {
  FakeMarket market;
  market.serve("/page", FakeResponse::html("three"));
  market.serve("/gone", FakeResponse::html("gone", 404));
  struct Case {
    const char* label;
    std::string url;
    AddressPolicy policy;
    MarketRequestOutcome outcome;
    std::uint64_t body_bytes;
  };
  // The last column is the length of the body, 5 for "three" and 4 for "gone": an error page's
  // body counts too, and a request without an answer adds 0.
  const Case cases[] = {
      {"ok", market.url("/page"), market_origin(market), MarketRequestOutcome::ok, 5},
      {"error status", market.url("/gone"), market_origin(market), MarketRequestOutcome::http_error,
       4},
      {"no connection", test::closed_port_url(), AddressPolicy::open(),
       MarketRequestOutcome::failed, 0},
      {"loopback refused", market.url("/page"), AddressPolicy{}, MarketRequestOutcome::refused, 0},
  };
  ProcessMetrics& metrics = process_metrics();
  for (const Case& c : cases) {
    const auto kind = MarketRequestKind::auction;
    // The counters belong to the whole process, so earlier cases and tests may have raised them
    // already; only the difference is checked.
    const std::uint64_t before = metrics.market_request_count(kind, c.outcome);
    const std::uint64_t bytes_before = metrics.market_body_bytes.load();
    (void)http_get(c.url, scraping_fetch_options(c.policy));  // not counted
    (void)http_get(c.url, scraping_fetch_options(c.policy, kind));
    // Two fetches were made but the difference is 1: scraping options without a kind leave both
    // counters alone.
    EXPECT_EQ(metrics.market_request_count(kind, c.outcome) - before, 1u) << c.label;
    EXPECT_EQ(metrics.market_body_bytes.load() - bytes_before, c.body_bytes) << c.label;
  }
}

TEST(HttpFetchAddressTest, PrivateAddressIsReachedOnlyAsTheMarketOrWhenAllowed) {
  FakeMarket market;
  FakeMarket other;
  market.serve("/secret", FakeResponse::html("secret"));
  const std::string url = market.url("/secret");
  struct Case {
    const char* label;
    AddressPolicy policy;
    bool reached;
  };
  // An origin is scheme, host and port together. The https row has the right host and port and
  // still fails on the scheme, before any TLS is tried.
  const Case cases[] = {
      {"public addresses only", AddressPolicy{}, false},
      {"the market's origin", market_origin(market), true},
      {"another origin on the same host", market_origin(other), false},
      {"the market's host and port over https",
       {origin_of("https://127.0.0.1:" + std::to_string(market.port())), false},
       false},
      {"private addresses allowed", {std::nullopt, true}, true},
  };
  for (const Case& c : cases) {
    const auto response = http_get(url, scraping_fetch_options(c.policy));
    if (c.reached) {
      ASSERT_TRUE(response.ok()) << c.label << ": " << response.error().description;
      EXPECT_EQ(response->body, "secret") << c.label;
      continue;
    }
    ASSERT_FALSE(response.ok()) << c.label;
    EXPECT_EQ(response.error().description,
              url + ": refused to connect to 127.0.0.1, a loopback address")
        << c.label;
  }
  // Of the five rows two reach the page, the market's origin and the open policy; the refused ones
  // never sent a request.
  EXPECT_EQ(market.hits("/secret"), 2u);
}

TEST(HttpFetchAddressTest, RedirectFromTheMarketToAPrivateAddressIsRefusedAtTheHop) {
  FakeMarket market;
  FakeMarket elsewhere;
  elsewhere.serve("/secret", FakeResponse::html("secret"));
  market.serve("/away", FakeResponse::redirect(elsewhere.url("/secret")));
  const std::string url = market.url("/away");
  const auto response = http_get(url, reaching(market));
  ASSERT_FALSE(response.ok()) << response->body;
  EXPECT_EQ(response.error().description,
            url + ": refused to connect to 127.0.0.1, a loopback address");
  EXPECT_EQ(market.hits("/away"), 1u);
  EXPECT_EQ(elsewhere.hits("/secret"), 0u);
}

TEST(HttpFetchAddressTest, NameIsJudgedByTheAddressItResolvesTo) {
  FakeMarket market;
  market.serve("/x", FakeResponse::html("x"));
  const std::string by_name = "http://localhost:" + std::to_string(market.port());
  const std::string url = by_name + "/x";
  for (const AddressPolicy& policy : {AddressPolicy{}, market_origin(market)}) {
    const auto response = http_get(url, scraping_fetch_options(policy));
    ASSERT_FALSE(response.ok());
    EXPECT_EQ(response.error().description.rfind(url + ": refused to connect to ", 0), 0u)
        << response.error().description;
    EXPECT_NE(response.error().description.find(", a loopback address"), std::string::npos)
        << response.error().description;
  }
  EXPECT_EQ(market.hits("/x"), 0u);
  // The origin is the name as written, whatever it resolves to.
  const auto as_market = http_get(url, scraping_fetch_options({origin_of(by_name), false}));
  ASSERT_TRUE(as_market.ok()) << as_market.error().description;
  EXPECT_EQ(as_market->body, "x");
}

struct DecodeCase {
  const char* content_type;
  std::string bytes;
  std::string text;
};

TEST(TextDecodingTest, DecodesByTheCharsetLabel) {
  // A label is matched without regard to case, quotes or spaces around it. No charset, or an
  // unknown one, means UTF-8, and bytes that do not fit become U+FFFD: under no-such-charset,
  // \xE4x gives U+FFFD and x. The overlong and surrogate forms give one mark for each of their
  // three bytes, while a sequence cut off at the end gives a single one. "a\xFF" "b" is split
  // because the hex escape would take the b as a further digit, and the utf-16le row states its
  // length because of the NULs.
  const DecodeCase cases[] = {
      {"text/html; charset=windows-1252", "Preis \x80 f\xFCr", "Preis \u20AC f\u00FCr"},
      {"text/html; charset=ISO-8859-1", "\x80\xE4", "\u20AC\u00E4"},  // means windows-1252
      {"text/html;charset=\"latin1\"", "\xE4", "\u00E4"},
      {"text/html; charset=us-ascii", "\xE4", "\u00E4"},
      {"text/html; Charset= iso-8859-15 ", "\xA4", "\u20AC"},
      {"text/html", "gr\xC3\xBC\xC3\x9F", "gr\u00FC\u00DF"},
      {"text/html",
       "a\xFF"
       "b",
       "a\uFFFDb"},
      {"", "\xC3", "\uFFFD"},
      {"text/html; charset=no-such-charset", "\xE4x", "\uFFFDx"},
      {"text/html; charset=utf-8", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD"},  // overlong
      {"text/html; charset=utf-8", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"text/html; charset=utf-8", "\xF0\x9F\x98\x80\xF0\x9F", "\U0001F600\uFFFD"},
      {"text/html; charset=shift_jis", "\x82\xA0\x82", "\u3042\uFFFD"},
      {"text/html; charset=utf-16le", std::string("a\0b\0", 4), "ab"},
      {"text/html; charset=koi8-r", "\xC1", "\u0430"},  // a label iconv knows by itself
      {"  text/html; charset=latin1", "\xE4", "\u00E4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.bytes, c.content_type), c.text) << c.content_type << " " << c.bytes;
  }
}

TEST(TextDecodingTest, ResponseTextUsesTheContentType) {
  FakeMarket market;
  // \xFC is ü in ISO-8859-1 and is not valid UTF-8 by itself, so the right text proves that the
  // header's charset was used.
  FakeResponse page = FakeResponse::html("M\xFCnze");
  page.content_type = "text/html; charset=iso-8859-1";
  market.serve("/latin", page);
  const auto response = http_get(market.url("/latin"), reaching(market));
  ASSERT_TRUE(response.ok());
  EXPECT_EQ(response->text(), "M\u00FCnze");
}

}  // namespace
}  // namespace bidwatch
