#pragma once

#include <string>

namespace bidwatch {

// Where the marketplace and the web calendar live: scheme and host, no trailing solidus.
struct MarketSettings {
  std::string market_base = "http://marktplatz.example";
  std::string calendar_base = "http://www.google.com";

  // `market_base` + "/market/": the prefix of every auction and picture address.
  [[nodiscard]] std::string link_prefix() const { return market_base + "/market/"; }
  // The marketplace's picture for an auction without one.
  [[nodiscard]] std::string placeholder_picture() const {
    return market_base + "/market/images/picture.gif";
  }
};

}  // namespace bidwatch
