#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bidwatch::demo {

// One answer of the demo marketplace.
struct DemoPage {
  std::string content_type;
  std::string body;
};

// The demo marketplace's pages, worked out from the request target alone: every search word
// gives its own eight auctions, whose prices climb with bids over time and which end one
// after the other, the first a few minutes after `opened`. Pure: `opened` (when the market
// started) and `now` are Unix seconds.
//
// Targets: "/" (an overview with example searches), "/market/list?q=WORDS" (a listing page),
// "/market/item/N?q=WORDS" (an auction page), "/market/cache/thumbs/N.png?q=WORDS" and
// "/market/cache/pics/N.png?q=WORDS" (pictures), "/market/images/picture.gif" (the
// marketplace's "no picture" image). Anything else gives no page.
//
// Words containing "tricky" give auctions whose descriptions look like HTML and carry
// quotation marks and ampersands, to show that such text stays text all the way.
[[nodiscard]] std::optional<DemoPage> demo_page(std::string_view target, std::int64_t opened,
                                                std::int64_t now);

// The listing address for `words` under `base` ("http://host:port"), form-encoded.
[[nodiscard]] std::string listing_url(std::string_view base, std::string_view words);

}  // namespace bidwatch::demo
