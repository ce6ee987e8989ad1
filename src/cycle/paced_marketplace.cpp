#include "cycle/paced_marketplace.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

namespace bidwatch {
namespace {

constexpr std::int64_t k_minute = 60;
constexpr std::int64_t k_hour = 60 * k_minute;
constexpr std::int64_t k_every_cycle_within = 30 * k_minute;
constexpr std::int64_t k_last_day = 24 * k_hour;
constexpr std::int64_t k_last_day_interval = 10 * k_minute;
constexpr std::int64_t k_longest_interval = k_hour;
// Entries kept before the first sweep of old ones.
constexpr std::size_t k_first_sweep = 4096;

// An auction page's last fetch: when, and the picture the auction had after it.
struct PageFetch {
  std::int64_t at = 0;
  std::string thumb;
};

// The last fetch of each auction page, by auction address. Entries older than the longest
// interval count as none and are swept once the map has doubled since the last sweep.
class FetchMemory {
 public:
  // Whether `auction` is due at `now`; when it is not, it takes the picture of its last fetch.
  bool due_or_keep_picture(Auction& auction, std::int64_t now, const PacingSettings& settings) {
    std::lock_guard lock(mutex_);
    auto it = fetches_.find(auction.url);
    std::optional<std::int64_t> last;
    if (it != fetches_.end()) last = it->second.at;
    if (auction_page_due(auction, last, now, settings)) return true;
    if (it != fetches_.end()) auction.thumb = it->second.thumb;
    return false;
  }

  void remember(const Auction& fetched, std::int64_t at) {
    std::lock_guard lock(mutex_);
    PageFetch& entry = fetches_[fetched.url];
    entry.at = at;
    entry.thumb = fetched.thumb;
    if (fetches_.size() >= sweep_at_) sweep(at);
  }

 private:
  void sweep(std::int64_t now) {
    std::erase_if(fetches_, [&](const auto& item) {
      return item.second.at < now - k_longest_interval || item.second.at > now;
    });
    sweep_at_ = std::max(k_first_sweep, 2 * fetches_.size());
  }

  std::mutex mutex_;
  std::unordered_map<std::string, PageFetch> fetches_;  // guarded by mutex_
  std::size_t sweep_at_ = k_first_sweep;                // guarded by mutex_
};

// What every copy of one paced marketplace shares.
struct Pacing {
  Pacing(const PacingSettings& s, UnixClock clock)
      : settings(s),
        now(std::move(clock)),
        slots(s.max_in_flight > 0 ? std::make_unique<RequestSlots>(s.max_in_flight) : nullptr) {}

  [[nodiscard]] std::optional<RequestSlots::Slot> take_slot() const {
    if (!slots) return std::nullopt;
    return slots->acquire();
  }

  const PacingSettings settings;
  const UnixClock now;
  const std::unique_ptr<RequestSlots> slots;
  FetchMemory memory;
};

bool paces_nothing(const PacingSettings& settings) {
  return settings == PacingSettings{.reuse_connections = settings.reuse_connections};
}

}  // namespace

RequestSlots::RequestSlots(std::size_t count) : count_(std::max<std::size_t>(count, 1)) {}

RequestSlots::Slot RequestSlots::acquire() {
  std::unique_lock lock(mutex_);
  freed_.wait(lock, [&] { return in_use_ < count_; });
  ++in_use_;
  return Slot(*this);
}

void RequestSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --in_use_;
  }
  freed_.notify_one();
}

std::size_t RequestSlots::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

bool auction_page_due(const Auction& auction, std::optional<std::int64_t> last_fetched,
                      std::int64_t now, const PacingSettings& settings) {
  // An unknown end moment (0) makes every fetch mark the auction final: the mark says nothing.
  if (auction.timestamp == 0) return true;
  if (settings.ended == EndedFetch::once && auction.is_price_final) return false;
  if (settings.schedule == FetchSchedule::every_cycle || !last_fetched) return true;
  // A clock set back makes the last fetch lie ahead: fetched again rather than waited for.
  if (*last_fetched > now) return true;
  const std::int64_t left = auction.timestamp - now;
  if (left <= k_every_cycle_within) return true;
  const std::int64_t interval = left <= k_last_day ? k_last_day_interval : k_longest_interval;
  return now - *last_fetched >= interval;
}

MarketSettings refresh_market_settings(MarketSettings market, const PacingSettings& pacing) {
  market.connections =
      std::make_shared<ConnectionCache>(fetch_policy(market), pacing.reuse_connections);
  return market;
}

Marketplace paced_marketplace(Marketplace market, const PacingSettings& settings, UnixClock now) {
  if (paces_nothing(settings)) return market;
  auto pacing = std::make_shared<Pacing>(settings, std::move(now));
  auto listing = [pacing, inner = std::move(market.listing)](const std::string& url) {
    auto slot = pacing->take_slot();
    return inner(url);
  };
  auto update_auction = [pacing, inner = std::move(market.update_auction)](Auction& auction) {
    const bool remembers = pacing->settings.schedule == FetchSchedule::by_time_left;
    const std::int64_t moment = pacing->now();
    if (remembers) {
      if (!pacing->memory.due_or_keep_picture(auction, moment, pacing->settings))
        return PageAnswer{};
    } else if (!auction_page_due(auction, std::nullopt, moment, pacing->settings)) {
      return PageAnswer{};
    }
    PageAnswer answer;
    {
      auto slot = pacing->take_slot();
      answer = inner(auction);
    }
    if (remembers) pacing->memory.remember(auction, moment);
    return answer;
  };
  return {std::move(listing), std::move(update_auction)};
}

}  // namespace bidwatch
