/*
 * Fetches a listing page and turns its table rows into auctions keyed by their address. Rows and
 * cells are recognised by their HTML attributes alone, and a small reader for each field searches
 * the row's cells on its own. read_row joins the results: a row without a description is dropped,
 * while other missing fields keep a default or a fallback. The clock and the settings are passed
 * in, so the parsing depends on neither the network nor the system time.
 */
#include "listing_page.hpp"

#include "console.hpp"
#include "html_document.hpp"
#include "http_fetch.hpp"

namespace bidwatch {
namespace {

bool is_listing_row(const HtmlNode& node) {
  return node.name() == "tr" && node.has_attribute("bgcolor") && !node.has_attribute("align");
}

// The value is compared exactly, case included, which is why the callers pass "LEFT" but "center".
// A cell without the attribute does not match.
bool is_cell_aligned(const HtmlNode& node, std::string_view align) {
  return node.name() == "td" && node.attribute("align") == align;
}

bool is_left_cell(const HtmlNode& node) { return is_cell_aligned(node, "LEFT"); }
bool is_centre_cell(const HtmlNode& node) { return is_cell_aligned(node, "center"); }
// Tests no element name, and nowrap counts whatever its value. A td that passes is a centre cell
// too, so thumbnail searches it as well.
bool is_time_cell(const HtmlNode& node) {
  return node.attribute("align") == "center" && node.has_attribute("nowrap");
}
bool is_price_cell(const HtmlNode& node) { return node.text().find("EUR") != std::string::npos; }

// The text of the first child node of the first `a` among the left cells' direct
// children that has any child; no value when there is none.
std::optional<std::string> description(const HtmlNode& row) {
  for (const HtmlNode cell : row.children()) {
    if (!is_left_cell(cell)) continue;
    for (const HtmlNode link : cell.children()) {
      if (link.name() != "a") continue;
      if (const HtmlNode first = link.first_child()) return first.text();
    }
  }
  return std::nullopt;
}

std::string thumbnail(const HtmlNode& row, const MarketSettings& settings) {
  for (const HtmlNode cell : row.children()) {
    if (!is_centre_cell(cell)) continue;
    // Searches at any depth, unlike the link readers, which look at direct children of the cell. A
    // picture whose src lacks "cache" is passed over, and the placeholder is used when none
    // qualifies.
    for (const HtmlNode node : cell.descendants()) {
      if (node.name() != "img") continue;
      const auto src = node.attribute("src");
      if (src && src->find("cache") != std::string_view::npos) {
        return settings.link_prefix() + std::string(*src);
      }
    }
  }
  return settings.placeholder_picture();
}

std::optional<float> first_price(const HtmlNode& row) {
  for (const HtmlNode cell : row.children()) {
    if (!is_price_cell(cell)) continue;
    for (const HtmlNode part : cell.children()) {
      // A part that does not parse is skipped, so a currency label in a node of its own does not
      // hide the number beside it.
      if (const auto price = parse_price(part.text())) return price;
    }
  }
  return std::nullopt;
}

std::string address(const HtmlNode& row, const MarketSettings& settings) {
  for (const HtmlNode cell : row.children()) {
    if (!is_left_cell(cell)) continue;
    for (const HtmlNode link : cell.children()) {
      if (link.name() != "a") continue;
      // Takes the first link with an href, which need not be the link that gave the description.
      if (const auto href = link.attribute("href"))
        return settings.link_prefix() + std::string(*href);
    }
  }
  return {};
}

// The time cells' non-empty child texts, joined by one blank.
std::string remaining_text(const HtmlNode& row) {
  std::string joined;
  bool first = true;
  for (const HtmlNode cell : row.children()) {
    if (!is_time_cell(cell)) continue;
    for (const HtmlNode part : cell.children()) {
      std::string text = part.text();
      if (text.empty()) continue;
      if (!first) joined += ' ';
      joined += text;
      first = false;
    }
  }
  return joined;
}

std::optional<Auction> read_row(const HtmlNode& row, const WallClock& clock,
                                const MarketSettings& settings) {
  auto desc = description(row);
  if (!desc) return std::nullopt;
  Auction auction;
  auction.desc = std::move(*desc);
  auction.thumb = thumbnail(row, settings);
  // Without a readable price the row is kept and the field stays at its default.
  if (const auto price = first_price(row)) auction.price = *price;
  auction.url = address(row, settings);
  const std::string remaining = remaining_text(row);
  if (remaining.empty()) return auction;  // could never be read; spares the clock
  // One reading supplies both the time and the UTC offset, so the two belong to the same moment.
  const ClockReading now = clock();
  // When the text yields no end time, remaining, timestamp and gcal keep their defaults.
  if (auto fields = end_time_fields(remaining, auction.desc, now.now, now.utc_offset,
                                    settings.calendar_base)) {
    auction.remaining = fields->remaining;
    auction.timestamp = fields->timestamp;
    auction.gcal = std::move(fields->gcal);
  }
  return auction;
}

}  // namespace

AuctionMap read_listing(std::string_view html, const WallClock& clock,
                        const MarketSettings& settings) {
  AuctionMap auctions;
  const HtmlDocument document = HtmlDocument::parse(html);
  for (const HtmlNode node : document.nodes()) {
    if (!is_listing_row(node)) continue;
    if (auto auction = read_row(node, clock, settings)) {
      // The key is copied out first because the next line moves the auction, its url included.
      // When two rows share an address, the later one replaces the earlier; rows without a link
      // share the empty key.
      std::string key = auction->url;
      auctions.insert_or_assign(std::move(key), std::move(*auction));
    }
  }
  return auctions;
}

AuctionMap auctions_from_url(const std::string& url) {
  // Failures give an empty map: a failed request also prints its description, a status outside 200
  // to 299 prints nothing.
  const auto response = http_get(url, scraping_fetch_options());
  if (!response) {
    print_line(response.error().description);
    return {};
  }
  if (response->status < 200 || response->status > 299) return {};
  // A body that broke off is read as an empty page, so a partial listing is not taken for a whole
  // one.
  const std::string text = response->body_error ? std::string() : response->text();
  return read_listing(text, read_system_clock);
}

}  // namespace bidwatch
