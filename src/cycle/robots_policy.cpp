#include "cycle/robots_policy.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "base/ascii.hpp"
#include "base/console.hpp"
#include "net/http_fetch.hpp"

namespace bidwatch {
namespace {

using std::chrono::milliseconds;
using Steady = std::chrono::steady_clock;

std::string seconds_text(double seconds) {
  std::array<char, 32> buffer{};
  const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds).ptr;
  return std::string(buffer.data(), end) + " s";
}

milliseconds obeyed_delay(const RobotsRules& rules) {
  const double seconds =
      std::min(rules.crawl_delay.value_or(0.0), static_cast<double>(k_longest_crawl_delay.count()));
  return milliseconds(static_cast<milliseconds::rep>(std::llround(seconds * 1000)));
}

// One line on what a robots.txt that was read asks for.
std::string reading_line(const std::string& address, const RobotsReading& reading) {
  std::string line = address + ": " + std::to_string(reading.rules.rules.size()) +
                     (reading.rules.rules.size() == 1 ? " rule" : " rules") + " for bidwatch";
  if (!reading.rules.crawl_delay) return line + ", no Crawl-delay";
  line += ", Crawl-delay " + seconds_text(*reading.rules.crawl_delay);
  if (*reading.rules.crawl_delay > static_cast<double>(k_longest_crawl_delay.count()))
    line += ", obeyed as " + seconds_text(static_cast<double>(k_longest_crawl_delay.count()));
  return line;
}

bool is_text(std::string_view content_type) {
  if (content_type.empty()) return true;  // robots.txt is text, whatever a server forgets
  constexpr std::string_view k_text = "text/";
  return content_type.size() >= k_text.size() &&
         std::equal(k_text.begin(), k_text.end(), content_type.begin(),
                    [](char a, char b) { return a == ascii_lower(b); });
}

// A 4xx says there is no robots.txt to obey, which is no fault of anyone's.
bool is_missing(const HttpResponse& response) {
  return response.status >= 400 && response.status < 500;
}

// Why `response` gives no rules to obey; none when its body is the robots.txt to read.
std::optional<std::string> unreadable(const HttpResponse& response) {
  if (is_missing(response)) return "none there (" + std::to_string(response.status) + ")";
  if (response.status < 200 || response.status >= 300)
    return "not read: status " + std::to_string(response.status);
  if (!response.body_read) return "not read: " + response.body_read.message();
  if (!is_text(response.content_type)) return "not read: not text but " + response.content_type;
  return std::nullopt;
}

// The robots.txt of `market` as it is now, with one line on what it says. Not counted among
// the listing and auction requests of the metrics, which have no kind for it.
RobotsReading fetch_reading(const MarketSettings& market) {
  const std::string address = market.market_base + "/robots.txt";
  FetchOptions options = market_fetch_options(market, MarketRequestKind::listing);
  options.counted_as.reset();
  options.max_body = k_robots_txt_limit;
  const auto response = http_get(address, options);
  if (!response) {
    // The description names the address.
    print_line(response.error().description + "; nothing is disallowed", Priority::warning);
    return {};
  }
  if (auto why = unreadable(*response)) {
    print_line(address + ": " + *why + "; nothing is disallowed",
               is_missing(*response) ? Priority::info : Priority::warning);
    return {};
  }
  RobotsReading reading;
  reading.rules = read_robots_txt(response->text());
  reading.crawl_delay = obeyed_delay(reading.rules);
  print_line(reading_line(address, reading));
  return reading;
}

// The moments at which the marketplace's requests start: each one its Crawl-delay after the
// one before, handed out in the order the requests ask.
class RequestSpacing {
 public:
  // Waits for the turn of a request `gap` after the turn before it; RefreshStopped once
  // `stop` is set.
  void wait_turn(milliseconds gap, const MarketStop& stop) {
    if (stop.stopped()) throw RefreshStopped{};
    if (gap <= milliseconds{0}) return;
    Steady::time_point turn;
    {
      std::lock_guard lock(mutex_);
      turn = std::max(Steady::now(), next_turn_);
      next_turn_ = turn + gap;
    }
    if (stop.wait_until(turn)) throw RefreshStopped{};
  }

 private:
  std::mutex mutex_;
  Steady::time_point next_turn_{};  // guarded by mutex_
};

// Whether `policy` lets `url` be fetched, robots.txt read first when due.
bool may_fetch(RobotsPolicy& policy, const std::string& url) {
  return !policy.on_market(url) || policy.current()->rules.allows(robots_path(url));
}

// The Crawl-delay a request to `url` keeps: the reading's for the marketplace's addresses,
// none for others.
milliseconds crawl_delay_for(RobotsPolicy& policy, const std::string& url) {
  return policy.on_market(url) ? policy.current()->crawl_delay : milliseconds{0};
}

}  // namespace

RobotsPolicy::RobotsPolicy(MarketSettings market, UnixClock now)
    : market_(std::move(market)),
      origin_(origin_of(market_.market_base)),
      now_(std::move(now)),
      reading_(std::make_shared<const RobotsReading>()) {}

std::shared_ptr<const RobotsReading> RobotsPolicy::current() {
  if (reading_due()) {
    std::unique_lock reader(read_mutex_, std::defer_lock);
    // Once there is a reading the others go on with it; before, they wait for the first.
    if (read_once_.load()) {
      if (reader.try_lock()) read();
    } else {
      reader.lock();
      read();
    }
  }
  return reading();
}

bool RobotsPolicy::allowed(const std::string& url) const {
  return !on_market(url) || reading()->rules.allows(robots_path(url));
}

bool RobotsPolicy::on_market(const std::string& url) const {
  const std::string& base = market_.market_base;
  // The common case without parsing: the address starts with the base itself.
  if (url.starts_with(base) &&
      (url.size() == base.size() ||
       std::string_view("/?#").find(url[base.size()]) != std::string_view::npos)) {
    return true;
  }
  return origin_ && origin_of(url) == origin_;
}

bool RobotsPolicy::reading_due() const {
  if (!read_once_.load()) return true;
  const std::int64_t last = last_read_.load();
  const std::int64_t now = now_();
  // A clock set back before the last reading makes its age unknown: read again.
  return now < last || now - last >= k_robots_txt_lifetime;
}

// With read_mutex_ held: a thread that waited for it may find the reading made meanwhile.
void RobotsPolicy::read() {
  if (!reading_due()) return;
  const std::int64_t moment = now_();
  auto fresh = std::make_shared<const RobotsReading>(fetch_reading(market_));
  {
    std::lock_guard lock(reading_mutex_);
    reading_ = std::move(fresh);
  }
  last_read_.store(moment);
  read_once_.store(true);
}

std::shared_ptr<const RobotsReading> RobotsPolicy::reading() const {
  std::lock_guard lock(reading_mutex_);
  return reading_;
}

Marketplace robots_gated_marketplace(Marketplace market, std::shared_ptr<RobotsPolicy> policy) {
  auto listing = [policy, inner = std::move(market.listing)](const std::string& url) {
    if (!may_fetch(*policy, url)) return ListingFetch::not_fetched();
    return inner(url);
  };
  auto update_auction = [policy, inner = std::move(market.update_auction)](Auction& auction) {
    if (!may_fetch(*policy, auction.url)) return PageAnswer{};
    return inner(auction);
  };
  return {std::move(listing), std::move(update_auction)};
}

Marketplace crawl_delay_marketplace(Marketplace market, std::shared_ptr<RobotsPolicy> policy,
                                    std::shared_ptr<const MarketStop> stop) {
  auto spacing = std::make_shared<RequestSpacing>();
  auto listing = [policy, stop, spacing,
                  inner = std::move(market.listing)](const std::string& url) {
    spacing->wait_turn(crawl_delay_for(*policy, url), *stop);
    return inner(url);
  };
  auto update_auction = [policy, stop, spacing,
                         inner = std::move(market.update_auction)](Auction& auction) {
    spacing->wait_turn(crawl_delay_for(*policy, auction.url), *stop);
    return inner(auction);
  };
  return {std::move(listing), std::move(update_auction)};
}

}  // namespace bidwatch
