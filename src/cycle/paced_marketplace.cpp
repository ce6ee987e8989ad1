#include "cycle/paced_marketplace.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

  // Whether `auction` is due at `now`, for a plan: nothing is changed.
  bool due(const Auction& auction, std::int64_t now, const PacingSettings& settings) const {
    std::lock_guard lock(mutex_);
    auto it = fetches_.find(auction.url);
    std::optional<std::int64_t> last;
    if (it != fetches_.end()) last = it->second.at;
    return auction_page_due(auction, last, now, settings);
  }

  // `auction`, not fetched after all, takes the picture of its last fetch.
  void keep_picture(Auction& auction) const {
    std::lock_guard lock(mutex_);
    auto it = fetches_.find(auction.url);
    if (it != fetches_.end()) auction.thumb = it->second.thumb;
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

  mutable std::mutex mutex_;
  std::unordered_map<std::string, PageFetch> fetches_;  // guarded by mutex_
  std::size_t sweep_at_ = k_first_sweep;                // guarded by mutex_
};

// The order in which a budget serves the pages of a cycle: lower first. Listing pages are
// served least recently fetched first.
struct Urgency {
  int tier = 0;
  std::int64_t key = 0;

  bool operator<(const Urgency& other) const {
    return tier != other.tier ? tier < other.tier : key < other.key;
  }
};

constexpr std::int64_t k_last_minutes = 5 * k_minute;
constexpr int k_listing_tier = 1;

Urgency urgency_of(const Auction& auction, std::int64_t now) {
  if (auction.timestamp == 0) return {3, 0};
  const std::int64_t left = auction.timestamp - now;
  if (left >= 0 && left <= k_last_minutes) return {0, left};
  // Ended and not yet seen so: its final price is the last thing it has to tell.
  if (left < 0 && !auction.is_price_final) return {0, k_last_minutes + 1};
  if (left > 0) return {2, left};
  return {2, std::numeric_limits<std::int64_t>::max()};
}

bool is_asked_to_wait(const ListingFetch& fetch) {
  return fetch.check && fetch.check->status &&
         (*fetch.check->status == 429 || *fetch.check->status == 503);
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

MarketSettings refresh_market_settings(MarketSettings market, const PacingSettings& pacing,
                                       std::size_t kept_clients) {
  market.connections = std::make_shared<ConnectionCache>(fetch_policy(market),
                                                         pacing.reuse_connections, kept_clients);
  return market;
}

std::size_t requests_in_flight_bound(const PacingSettings& settings, std::size_t share_bound) {
  if (settings.max_in_flight == 0) return share_bound;
  if (share_bound == 0) return settings.max_in_flight;
  return std::min(settings.max_in_flight, share_bound);
}

struct MarketPacer::State {
  State(const PacingSettings& settings, const UnixClock& now, std::size_t in_flight)
      : slots(in_flight > 0 ? std::make_unique<RequestSlots>(in_flight) : nullptr),
        pauses(now),
        budget(settings.requests_per_minute > 0
                   ? std::make_unique<RequestBudget>(settings.requests_per_minute)
                   : nullptr),
        log(now()) {}

  const std::unique_ptr<RequestSlots> slots;
  FetchMemory memory;
  HostPauses pauses;
  const std::unique_ptr<RequestBudget> budget;
  RequestLog log;
  // With a budget: when each listing page was last fetched, so that the listings a cycle
  // cannot afford are the ones fetched most recently, and each gets its turn.
  std::mutex listings_mutex;
  std::unordered_map<std::string, std::int64_t> listing_fetched;  // guarded by listings_mutex

  void listing_fetched_at(const std::string& url, std::int64_t now) {
    std::lock_guard lock(listings_mutex);
    listing_fetched[url] = now;
  }
  // The earliest first: never fetched is the most urgent.
  Urgency listing_urgency(const std::string& url) {
    std::lock_guard lock(listings_mutex);
    const auto it = listing_fetched.find(url);
    return {k_listing_tier,
            it == listing_fetched.end() ? std::numeric_limits<std::int64_t>::min() : it->second};
  }
};

MarketPacer::MarketPacer(const PacingSettings& settings, UnixClock now, std::size_t share_bound)
    : settings_(settings),
      now_(std::move(now)),
      state_(std::make_shared<State>(settings_, now_,
                                     requests_in_flight_bound(settings_, share_bound))) {}

std::optional<HostPauses::Ticket> MarketPacer::admit(const std::string& url, std::int64_t now) {
  std::optional<HostPauses::Ticket> ticket =
      settings_.back_off ? state_->pauses.admit(url) : HostPauses::Ticket{host_of(url)};
  if (!ticket) return std::nullopt;
  if (state_->budget && !state_->budget->take(url, now)) return std::nullopt;
  return ticket;
}

void MarketPacer::heard(const HostPauses::Ticket& ticket, const PageAnswer& answer,
                        std::int64_t now) {
  state_->log.count(ticket.host, now);
  if (settings_.back_off) state_->pauses.heard(ticket, answer);
}

std::optional<RequestSlots::Slot> MarketPacer::take_slot() const {
  if (!state_->slots) return std::nullopt;
  return state_->slots->acquire();
}

void MarketPacer::plan_cycle(const StoreMap& accounts, const ListingDue& listing_due) {
  if (!state_->budget) return;
  const std::int64_t now = now_();
  const bool remembers = settings_.schedule == FetchSchedule::by_time_left;
  std::vector<std::pair<Urgency, std::string_view>> wanted;
  std::unordered_set<std::string_view> planned_once;
  for (const auto& [name, stored] : accounts) {
    for (const auto& [search, query] : stored.account->queries) {
      if (!listing_due || listing_due(name, search)) {
        wanted.emplace_back(state_->listing_urgency(search), search);
      }
      for (const auto& [url, auction] : query.auctions) {
        const bool due = remembers ? state_->memory.due(auction, now, settings_)
                                   : auction_page_due(auction, std::nullopt, now, settings_);
        // Under by_time_left one fetch serves every account that holds the auction.
        if (!due || (remembers && !planned_once.insert(url).second)) continue;
        wanted.emplace_back(urgency_of(auction, now), url);
      }
    }
  }
  std::stable_sort(wanted.begin(), wanted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string_view> order;
  order.reserve(wanted.size());
  for (const auto& [urgency, url] : wanted) order.push_back(url);
  state_->budget->plan(order, now);
}

PacingReport MarketPacer::report() const {
  const std::int64_t now = now_();
  return {.at = now,
          .waits = state_->pauses.waits(),
          .budget = state_->budget ? state_->budget->state(now) : BudgetState{},
          .requests = state_->log.totals(now)};
}

std::optional<HostWait> MarketPacer::wait_for(const std::string& url) const {
  return state_->pauses.wait_for(url);
}

Marketplace paced_marketplace(Marketplace market, const std::shared_ptr<MarketPacer>& pacer) {
  auto listing = [pacer, inner = std::move(market.listing)](const std::string& url) {
    const std::int64_t moment = pacer->now_();
    const auto ticket = pacer->admit(url, moment);
    if (!ticket) return ListingFetch::not_fetched();
    ListingFetch fetch;
    {
      auto slot = pacer->take_slot();
      fetch = inner(url);
    }
    if (pacer->state_->budget) pacer->state_->listing_fetched_at(url, moment);
    pacer->heard(*ticket, fetch.check ? answer_of(*fetch.check) : PageAnswer{}, moment);
    // A page that says "wait" tells nothing of the search: it counts as not checked.
    if (pacer->settings_.back_off && is_asked_to_wait(fetch)) return ListingFetch::not_fetched();
    return fetch;
  };
  auto update_auction = [pacer, inner = std::move(market.update_auction)](Auction& auction) {
    const PacingSettings& settings = pacer->settings_;
    FetchMemory& memory = pacer->state_->memory;
    // The budget may leave a listed auction unfetched: its page's picture is kept for that.
    const bool remembers =
        settings.schedule == FetchSchedule::by_time_left || pacer->state_->budget != nullptr;
    const std::int64_t moment = pacer->now_();
    if (remembers) {
      if (!memory.due_or_keep_picture(auction, moment, settings)) return PageAnswer{};
    } else if (!auction_page_due(auction, std::nullopt, moment, settings)) {
      return PageAnswer{};
    }
    const auto ticket = pacer->admit(auction.url, moment);
    if (!ticket) {
      if (remembers) memory.keep_picture(auction);
      return PageAnswer{};
    }
    PageAnswer answer;
    {
      auto slot = pacer->take_slot();
      answer = inner(auction);
    }
    pacer->heard(*ticket, answer, moment);
    if (remembers) memory.remember(auction, moment);
    return answer;
  };
  return {std::move(listing), std::move(update_auction)};
}

Marketplace paced_marketplace(Marketplace market, const PacingSettings& settings, UnixClock now) {
  return paced_marketplace(std::move(market),
                           std::make_shared<MarketPacer>(settings, std::move(now)));
}

}  // namespace bidwatch
