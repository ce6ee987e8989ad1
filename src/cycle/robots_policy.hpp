#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/unix_clock.hpp"
#include "cycle/account_refresh.hpp"
#include "cycle/robots_txt.hpp"
#include "net/address_policy.hpp"
#include "scrape/market_settings.hpp"

namespace bidwatch {

// The most of a robots.txt that is read; a larger one counts as unreadable.
inline constexpr std::size_t k_robots_txt_limit = std::size_t{500} * 1024;
// How long one reading of robots.txt holds before it is read again.
inline constexpr std::int64_t k_robots_txt_lifetime = 24 * 60 * 60;
// The longest Crawl-delay obeyed; a longer one is taken as this.
inline constexpr std::chrono::seconds k_longest_crawl_delay{60};

// What one reading of the marketplace's robots.txt asks of bidwatch.
struct RobotsReading {
  RobotsRules rules;
  std::chrono::milliseconds crawl_delay{0};  // capped at k_longest_crawl_delay
};

// The marketplace's robots.txt (`/robots.txt` of the origin of `market_base`): when it was
// last read and what it says. It is read on the update cycle's threads, at their first
// question and again once the reading is a day old; until then every address is allowed.
// A robots.txt that is missing (4xx), or that cannot be read (no response, another status
// than 2xx, larger than k_robots_txt_limit, not text), restricts nothing.
class RobotsPolicy {
 public:
  // Reads with `market` (its own copy), the moments from `now`.
  explicit RobotsPolicy(MarketSettings market, UnixClock now = system_unix_seconds);

  // The reading in force, robots.txt read first when none was made yet or the last one is
  // old (then by this thread only; the others meanwhile take the old reading, or wait for
  // the first). One line says what each reading found.
  [[nodiscard]] std::shared_ptr<const RobotsReading> current();

  // Whether the reading in force lets `url` be fetched; an address of another origin than
  // the marketplace's always may. Never reads robots.txt. From any thread.
  [[nodiscard]] bool allowed(const std::string& url) const;

  // Whether `url` is an address of the marketplace, whose robots.txt speaks for it.
  [[nodiscard]] bool on_market(const std::string& url) const;

 private:
  [[nodiscard]] bool reading_due() const;
  void read();
  [[nodiscard]] std::shared_ptr<const RobotsReading> reading() const;

  const MarketSettings market_;
  const std::optional<Origin> origin_;
  const UnixClock now_;
  std::mutex read_mutex_;                         // held by the thread reading robots.txt
  std::atomic<bool> read_once_{false};            // a reading was made
  std::atomic<std::int64_t> last_read_{0};        // when
  mutable std::mutex reading_mutex_;              // held for the pointer's copy only
  std::shared_ptr<const RobotsReading> reading_;  // guarded by reading_mutex_
};

// `market` leaving out what `policy` disallows: such a listing page gives
// ListingFetch::not_fetched(), such an auction page PageAnswer{}, and neither reaches
// `market`. Wrap it around any pacing, so that a page left out counts as no request at all.
[[nodiscard]] Marketplace robots_gated_marketplace(Marketplace market,
                                                   std::shared_ptr<RobotsPolicy> policy);

// `market` with its requests to the marketplace starting at least the Crawl-delay of
// `policy` apart, all copies and threads together, in the order they came. A wait ends with
// RefreshStopped once `stop` is set. Wrap the marketplace that makes the requests, inside any
// pacing that leaves requests out, so that only requests about to be made wait.
[[nodiscard]] Marketplace crawl_delay_marketplace(Marketplace market,
                                                  std::shared_ptr<RobotsPolicy> policy,
                                                  std::shared_ptr<const MarketStop> stop);

}  // namespace bidwatch
