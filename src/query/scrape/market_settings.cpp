/*
 * Holds the process's one MarketSettings, built with defaults on first use and replaced whole by
 * install_market_settings.
 */
#include "query/scrape/market_settings.hpp"

#include <utility>

namespace bidwatch {
namespace {

MarketSettings& installed() {
  static MarketSettings settings;
  return settings;
}

}  // namespace

const MarketSettings& market_settings() { return installed(); }

void install_market_settings(MarketSettings settings) { installed() = std::move(settings); }

}  // namespace bidwatch
