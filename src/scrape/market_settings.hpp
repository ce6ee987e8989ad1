#pragma once

#include <memory>
#include <string>

#include "net/address_policy.hpp"
#include "net/connection_cache.hpp"
#include "net/http_fetch.hpp"

namespace bidwatch {

// Where the marketplace and the web calendar live: scheme and host, no trailing solidus;
// and whether fetches may reach private addresses beyond the marketplace's own.
struct MarketSettings {
  std::string market_base = "http://marktplatz.example";
  std::string calendar_base = "http://www.google.com";
  bool allow_private_addresses = false;
  // Appended to the User-Agent of the marketplace's fetches (user_agent_with_contact).
  std::string contact{};
  // `[market] search_address`: the marketplace's search page with `{words}` where the words
  // go (search_template.hpp); empty: searches are added by address only.
  std::string search_address{};
  // The clients (and with them kept-alive connections) the listing and auction fetches
  // share; none: a client of its own per request. Made for fetch_policy() of these settings,
  // or unused.
  std::shared_ptr<ConnectionCache> connections{};

  // `market_base` + "/market/": the prefix of every auction and picture address.
  [[nodiscard]] std::string link_prefix() const { return market_base + "/market/"; }
  // The marketplace's picture for an auction without one.
  [[nodiscard]] std::string placeholder_picture() const {
    return market_base + "/market/images/picture.gif";
  }
};

// The addresses fetches for the marketplace's users may reach: public ones, the origin of
// `market_base` whatever it resolves to, and every address with `allow_private_addresses`.
[[nodiscard]] inline AddressPolicy fetch_policy(const MarketSettings& settings) {
  return {origin_of(settings.market_base), settings.allow_private_addresses};
}

// The options of a listing or auction fetch: the scraping limits, fetch_policy() and the
// clients of `connections`, counted as `kind`.
[[nodiscard]] inline FetchOptions market_fetch_options(const MarketSettings& settings,
                                                       MarketRequestKind kind) {
  FetchOptions options = scraping_fetch_options(fetch_policy(settings), kind);
  options.connections = settings.connections;
  if (!settings.contact.empty()) options.user_agent = user_agent_with_contact(settings.contact);
  return options;
}

}  // namespace bidwatch
