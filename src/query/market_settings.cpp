/*
 * Keeps one process-wide MarketSettings, built from the environment on first use and replaced
 * whole on request.
 */
#include "market_settings.hpp"

#include <cstdlib>

namespace bidwatch {
namespace {

MarketSettings& installed() {
  static MarketSettings settings = market_settings_from_environment();
  return settings;
}

std::string without_trailing_solidus(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

const MarketSettings& market_settings() { return installed(); }

// References from market_settings() point at this same object and see the new values. The
// assignment takes no lock, so install before other threads read.
void install_market_settings(MarketSettings settings) { installed() = std::move(settings); }

MarketSettings market_settings_from_environment() {
  MarketSettings settings;
  // An empty variable counts as unset and keeps the default.
  if (const char* v = std::getenv("BIDWATCH_MARKET_BASE"); v != nullptr && *v != '\0') {
    settings.market_base = without_trailing_solidus(v);
  }
  if (const char* v = std::getenv("BIDWATCH_CALENDAR_BASE"); v != nullptr && *v != '\0') {
    settings.calendar_base = without_trailing_solidus(v);
  }
  return settings;
}

}  // namespace bidwatch
