#pragma once

#include <cstddef>

namespace bidwatch {

// Whether an auction already marked final is fetched from its own page again.
enum class EndedFetch { every_cycle, once };

// How often an auction's own page is fetched: every cycle, or less often the further its
// end lies ahead.
enum class FetchSchedule { every_cycle, by_time_left };

// A set of pacing values chosen together; each key set on its own still wins over it.
enum class PacingPreset { none, polite };

// Whether the update cycle reads the marketplace's robots.txt and does as it says.
enum class RobotsTxtUse { ignore, obey };

// How the update cycle spares the marketplace. The defaults fetch every page every cycle
// with no limit, and leave a host alone only once it asked for that.
struct PacingSettings {
  std::size_t max_in_flight = 0;  // marketplace requests at once, all accounts; 0: no limit
  EndedFetch ended = EndedFetch::every_cycle;
  FetchSchedule schedule = FetchSchedule::every_cycle;
  bool reuse_connections = false;       // listing and auction fetches keep connections alive
  bool back_off = true;                 // a 429, 503 or repeated refusal stops requests for a while
  std::size_t requests_per_minute = 0;  // the update cycle's requests in any minute; 0: no limit
  PacingPreset preset = PacingPreset::none;    // the values above were taken from it first
  RobotsTxtUse robots = RobotsTxtUse::ignore;  // obey: robots.txt and its Crawl-delay

  bool operator==(const PacingSettings&) const = default;
};

// How long auctions that have ended are kept: in the accounts by the update cycle, in the
// history by its writer.
struct RetentionSettings {
  unsigned ended_after_days = 0;  // removed once ended more than this many days ago; 0: kept
  unsigned history_days = 0;      // the history's price changes of auctions ended more than this
                                  // many days ago go, their final prices stay; 0: kept
  unsigned sold_days = 0;         // auctions ended more than this many days ago leave the history,
                                  // final prices and all; 0: kept

  bool operator==(const RetentionSettings&) const = default;
};

}  // namespace bidwatch
