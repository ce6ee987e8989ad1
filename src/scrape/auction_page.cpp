/*
 * Refreshes an auction from its own page. `Auction::update` supplies the clock,
 * `update_from_auction_page` makes the request, and `read_auction_page` turns the body into a
 * reading whose empty members mean "not shown". Only values that were found are copied into the
 * auction, so a page lacking one of them leaves the earlier value in place.
 */
#include "scrape/auction_page.hpp"

#include <chrono>

#include "base/console.hpp"
#include "net/http_fetch.hpp"
#include "records/json_text.hpp"
#include "scrape/bid_count.hpp"
#include "scrape/html_document.hpp"
#include "scrape/price_time.hpp"

namespace bidwatch {
namespace {

std::int64_t unix_now() {
  using namespace std::chrono;
  return floor<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

AuctionPageReading read_auction_page(std::string_view html, const MarketSettings& settings) {
  AuctionPageReading reading;
  const HtmlDocument document = HtmlDocument::parse(html);
  for (const HtmlNode node : document.nodes()) {
    const std::string_view name = node.name();
    if (name == "b") {
      for (const HtmlNode part : node.children()) {
        const std::string text = part.text();
        if (text.find("EUR") == std::string::npos) continue;
        // An unreadable price must not clear one found earlier, so only a successful parse is
        // stored.
        if (const auto price = parse_price(text)) reading.price = price;
      }
    } else if (!reading.bids && node.is_text() && node.text_contains("Gebot")) {
      // Stays empty when the text has the word without a count, as in "Gebotsschritt", and later
      // texts are then still tried.
      reading.bids = bid_count_in(node.text());
    } else if (name == "img" && node.attribute("id") == "item_top_img") {
      const auto src = node.attribute("src");
      reading.thumb =
          src ? settings.link_prefix() + std::string(*src) : settings.placeholder_picture();
    }
  }
  // Either value alone is enough to take the page for an auction, so the markers are looked for
  // only when both are missing.
  if (!reading.price && !reading.thumb) reading.challenge = challenge_page(document);
  return reading;
}

std::string error_page_line(std::string_view body_text, const Status& body_read) {
  if (!body_read) return "ERR unreadable body: " + body_read.message();
  std::string quoted;
  append_json_string(quoted, body_text);
  // JSON leaves DEL as it is; on a console line it is a control character like the rest.
  std::string line = "ERR ";
  line.reserve(line.size() + quoted.size());
  for (char c : quoted) {
    // Comparing single bytes is enough: in UTF-8 every byte of a longer character is 0x80 or
    // above.
    if (c == '\x7F') {
      line += "\\u007f";
    } else {
      line += c;
    }
  }
  return line;
}

// The end test is strict: with a timestamp of 1000 the price is not yet final at 1000, but is at
// 1001.
PageAnswer update_from_auction_page(Auction& auction, std::int64_t now_unix_seconds,
                                    const MarketSettings& settings) {
  // Decided before the request, so that it holds even when the page cannot be fetched.
  auction.is_price_final = now_unix_seconds > auction.timestamp;
  const auto response =
      http_get(auction.url, market_fetch_options(settings, MarketRequestKind::auction));
  if (!response) {
    print_line(response.error().description, Priority::warning);
    return {};
  }
  PageAnswer answer{response->status, response->retry_after};
  if (response->status < 200 || response->status > 299) {
    print_line(error_page_line(response->body_read ? response->text() : std::string(),
                               response->body_read),
               Priority::warning);
    return answer;
  }
  // A body that could not be read counts as an empty page here, so price, picture and bids keep
  // their values.
  const std::string text = response->body_read ? response->text() : std::string();
  AuctionPageReading reading = read_auction_page(text, settings);
  if (reading.price) auction.price = *reading.price;
  if (reading.thumb) auction.thumb = std::move(*reading.thumb);
  if (reading.bids) auction.bids = reading.bids;
  answer.challenge = reading.challenge;
  return answer;
}

void Auction::update(const MarketSettings& settings) {
  update_from_auction_page(*this, unix_now(), settings);
}

}  // namespace bidwatch
