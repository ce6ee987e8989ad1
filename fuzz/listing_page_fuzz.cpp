// The listing page reader on any text, with a fixed clock: whatever rows it reads must be
// well-formed auctions.

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "property.hpp"
#include "scrape/listing_page.hpp"

namespace bidwatch {
namespace {

using namespace std::chrono;

// A moment with a fraction of a second, so that the end time's carry is exercised too.
constexpr std::int64_t k_now_seconds = 1'700'000'000;
// The clock is a constant, so what the reader gives depends on the input alone and a kept crash
// replays the same way.
const ClockReading k_now{system_clock::time_point(seconds(k_now_seconds) + milliseconds(750)),
                         hours(2)};

// An empty address passes, but an empty picture does not: the picture must carry the marketplace
// prefix in every row.
void check_auction(const std::string& key, const Auction& auction, const MarketSettings& settings) {
  check_property(key == auction.url, "an auction is keyed by its address", key);
  check_property(auction.url.empty() || auction.url.starts_with(settings.link_prefix()),
                 "an address lies on the marketplace", auction.url);
  check_property(auction.thumb.starts_with(settings.link_prefix()),
                 "a picture lies on the marketplace", auction.thumb);
  check_property(std::isfinite(auction.price), "a price is finite", auction.desc);
  // An empty calendar link stands for a row without timing. The checks below would fail on its
  // zeros, hence the early return.
  if (auction.gcal.empty()) {
    check_property(auction.remaining == 0 && auction.timestamp == 0,
                   "no calendar link, no timing fields", auction.desc);
    return;
  }
  check_property(auction.gcal.starts_with(settings.calendar_base),
                 "a calendar link lies on the calendar", auction.gcal);
  check_property(auction.remaining >= 0, "the time left is not negative", auction.gcal);
  // With 10.5 s left, cut to 10, the end is 1,700,000,000.75 + 10.5 = 1,700,000,011.25, cut to
  // 1,700,000,011. Taking off 10 gives the clock's second plus one, so both values are right.
  const std::int64_t start = auction.timestamp - auction.remaining;
  check_property(start == k_now_seconds || start == k_now_seconds + 1,
                 "the end is the time left from the clock", auction.gcal);
}

}  // namespace
}  // namespace bidwatch

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bidwatch;
  // Built once and kept across inputs, since this function runs once per input.
  static const MarketSettings settings;
  static const WallClock clock = [] { return k_now; };
  const std::string_view html(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, auction] : read_listing(html, clock, settings)) {
    check_auction(key, auction, settings);
  }
  return 0;
}
