// The auction page reader on any text: a price it reads is finite, a picture lies on the
// marketplace.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "property.hpp"
#include "scrape/auction_page.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bidwatch;
  static const MarketSettings settings;
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  const AuctionPageReading reading = read_auction_page(html, settings);
  if (reading.price) check_property(std::isfinite(*reading.price), "a price is finite");
  if (reading.thumb) {
    check_property(reading.thumb->starts_with(settings.link_prefix()),
                   "a picture lies on the marketplace", *reading.thumb);
  }
  return 0;
}
