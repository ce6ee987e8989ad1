#include "scrape/listing_page.hpp"

#include <utility>
#include <vector>

#include "base/console.hpp"
#include "net/address_policy.hpp"
#include "net/http_fetch.hpp"
#include "scrape/bid_count.hpp"
#include "scrape/html_document.hpp"

namespace bidwatch {
namespace {

bool is_listing_row(const HtmlNode& node) {
  return node.tag() == Tag::tr && node.has_attribute("bgcolor") && !node.has_attribute("align");
}

// A direct child of a row with the kinds of cell it is; one child may be several.
struct Cell {
  HtmlNode node;
  bool left = false;    // td align="LEFT"
  bool centre = false;  // td align="center"
  bool time = false;    // any node with align="center" and nowrap
};

// The row's children, each looked at once.
void classify(const HtmlNode& row, std::vector<Cell>& cells) {
  cells.clear();
  for (const HtmlNode node : row.children()) {
    Cell cell{node};
    if (!node.is_element()) {
      cells.push_back(cell);
      continue;
    }
    const auto align = node.attribute("align");
    const bool td = align && node.tag() == Tag::td;
    cell.left = td && *align == "LEFT";
    cell.centre = td && *align == "center";
    cell.time = align && *align == "center" && node.has_attribute("nowrap");
    cells.push_back(cell);
  }
}

// The text of the first child node of the first `a`, among the left cells' direct children,
// that has any child; no value when there is none.
std::optional<std::string> description(const std::vector<Cell>& cells) {
  for (const Cell& cell : cells) {
    if (!cell.left) continue;
    for (const HtmlNode link : cell.node.children()) {
      if (link.tag() != Tag::a) continue;
      if (const HtmlNode first = link.first_child()) return first.text();
    }
  }
  return std::nullopt;
}

std::string thumbnail(const std::vector<Cell>& cells, const MarketSettings& settings) {
  for (const Cell& cell : cells) {
    if (!cell.centre) continue;
    for (const HtmlNode node : cell.node.descendants()) {
      if (node.tag() != Tag::img) continue;
      const auto src = node.attribute("src");
      if (src && src->find("cache") != std::string_view::npos) {
        return settings.link_prefix() + std::string(*src);
      }
    }
  }
  return settings.placeholder_picture();
}

// The price cells (any child whose text contains "EUR") are only looked for up to the
// first readable price.
std::optional<float> first_price(const std::vector<Cell>& cells) {
  for (const Cell& cell : cells) {
    if (!cell.node.text_contains("EUR")) continue;
    for (const HtmlNode part : cell.node.children()) {
      if (const auto price = parse_price(part.text())) return price;
    }
  }
  return std::nullopt;
}

// The bid count shown in a price cell, below or beside the price.
std::optional<int> row_bids(const std::vector<Cell>& cells) {
  for (const Cell& cell : cells) {
    if (!cell.node.text_contains("Gebot")) continue;
    if (const auto bids = bid_count_in(cell.node.text())) return bids;
  }
  return std::nullopt;
}

std::string address(const std::vector<Cell>& cells, const MarketSettings& settings) {
  for (const Cell& cell : cells) {
    if (!cell.left) continue;
    for (const HtmlNode link : cell.node.children()) {
      if (link.tag() != Tag::a) continue;
      if (const auto href = link.attribute("href")) {
        return settings.link_prefix() + std::string(*href);
      }
    }
  }
  return {};
}

// The time cells' non-empty child texts, joined by one blank.
std::string remaining_text(const std::vector<Cell>& cells) {
  std::string joined;
  bool first = true;
  for (const Cell& cell : cells) {
    if (!cell.time) continue;
    for (const HtmlNode part : cell.node.children()) {
      const std::size_t before = joined.size();
      if (!first) joined += ' ';
      part.append_text(joined);
      if (joined.size() == before + (first ? 0 : 1)) {
        joined.resize(before);  // an empty text is not taken
        continue;
      }
      first = false;
    }
  }
  return joined;
}

std::optional<Auction> read_row(const std::vector<Cell>& cells, const WallClock& clock,
                                const MarketSettings& settings) {
  auto desc = description(cells);
  if (!desc) return std::nullopt;
  Auction auction;
  auction.desc = std::move(*desc);
  auction.thumb = thumbnail(cells, settings);
  if (const auto price = first_price(cells)) auction.price = *price;
  auction.bids = row_bids(cells);
  auction.url = address(cells, settings);
  const std::string remaining = remaining_text(cells);
  if (remaining.empty()) return auction;  // could never be read; spares the clock
  const ClockReading now = clock();
  if (auto fields = end_time_fields(remaining, auction.desc, now.now, now.utc_offset,
                                    settings.calendar_base)) {
    auction.remaining = fields->remaining;
    auction.timestamp = fields->timestamp;
    auction.gcal = std::move(fields->gcal);
  }
  return auction;
}

}  // namespace

ListingReading read_listing_page(std::string_view html, const WallClock& clock,
                                 const MarketSettings& settings) {
  ListingReading reading;
  const HtmlDocument document = HtmlDocument::parse(html);
  std::vector<Cell> cells;
  for (const HtmlNode node : document.nodes()) {
    if (!is_listing_row(node)) continue;
    reading.listing = true;
    classify(node, cells);
    if (auto auction = read_row(cells, clock, settings)) {
      std::string key = auction->url;
      reading.auctions.insert_or_assign(std::move(key), std::move(*auction));
    }
  }
  // A second look only at pages without rows, so that a listing costs nothing more.
  if (!reading.listing) reading.challenge = challenge_page(document);
  return reading;
}

AuctionMap read_listing(std::string_view html, const WallClock& clock,
                        const MarketSettings& settings) {
  return read_listing_page(html, clock, settings).auctions;
}

ListingFetch fetch_listing(const std::string& url, const MarketSettings& settings) {
  ListingCheck check;
  const auto origin = origin_of(url);
  check.market_host = origin && origin == origin_of(settings.market_base);
  const auto response = http_get(url, market_fetch_options(settings, MarketRequestKind::listing));
  if (!response) {
    print_line(response.error().description, Priority::warning);
    check.error = response.error().description;
    return {{}, std::move(check)};
  }
  check.status = response->status;
  check.retry_after = response->retry_after;
  if (response->status < 200 || response->status > 299) return {{}, std::move(check)};
  if (!response->body_read) check.error = response->body_read.message();
  const std::string text = response->body_read ? response->text() : std::string();
  ListingReading reading = read_listing_page(text, read_system_clock, settings);
  check.rows = reading.auctions.size();
  check.listing = reading.listing;
  check.challenge = reading.challenge;
  return {std::move(reading.auctions), std::move(check)};
}

AuctionMap auctions_from_url(const std::string& url, const MarketSettings& settings) {
  return fetch_listing(url, settings).auctions;
}

}  // namespace bidwatch
