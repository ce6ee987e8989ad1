#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bidwatch {

enum class RuleKind { new_auction, price_at_or_below, ending_soon, ended, search_failing };

// What an account wants to hear about. One rule, one kind of event.
struct AlertRule {
  std::int64_t id = 0;
  std::string account;
  RuleKind kind = RuleKind::new_auction;
  bool enabled = true;
  std::vector<std::string> searches;               // empty: every search of the account
  std::vector<std::string> auctions;               // empty: every auction of those searches
  std::optional<float> max_price;                  // new_auction
  std::optional<float> target;                     // price_at_or_below
  std::vector<std::string> words_all, words_none;  // new_auction
  int minutes_before = 15;                         // ending_soon
  int failing_cycles = 10;                         // search_failing
};

enum class ChannelKind { ntfy, webhook, email };

// Where an account's alerts go.
struct AlertChannel {
  std::int64_t id = 0;
  std::string account;
  ChannelKind kind = ChannelKind::ntfy;
  bool enabled = true;
  // ntfy: topic address (https://ntfy.sh/topic); webhook: URL; email: recipient
  std::string address;
  // ntfy: access token; webhook: secret header value; email: unused. Never printed.
  std::string secret;
  std::string secret_header = "X-Bidwatch-Secret";  // webhook
  int priority = 3;                                 // ntfy 1..5
};

enum class EventKind {
  new_auction,
  price_at_or_below,
  ending_soon,
  ended,
  search_failing,
  search_recovered,
  test
};

// Something a rule found about one auction or one search; the link is the auction address.
struct AlertEvent {
  EventKind kind = EventKind::new_auction;
  std::int64_t rule_id = 0;  // 0 for a test alert
  std::string account, search, auction, description, picture;
  float price = 0.0f;
  std::int64_t end = 0;  // unix seconds, 0 unknown
  std::int64_t at = 0;   // when it was found
};

// One message: a single event, or a digest of several (more than 10 for one account
// in one cycle).
struct Alert {
  std::string account;
  std::vector<AlertEvent> events;  // one, or the digest's
  [[nodiscard]] bool is_digest() const { return events.size() > 1; }
};

// The name of a kind as the JSON and the webhook body write it: "new_auction", ...
[[nodiscard]] std::string_view to_string(EventKind kind);
[[nodiscard]] std::string_view to_string(ChannelKind kind);
[[nodiscard]] std::string_view to_string(RuleKind kind);

// The kind a name stands for; nothing for a name that is none.
[[nodiscard]] std::optional<EventKind> parse_event_kind(std::string_view name);
[[nodiscard]] std::optional<ChannelKind> parse_channel_kind(std::string_view name);
[[nodiscard]] std::optional<RuleKind> parse_rule_kind(std::string_view name);

}  // namespace bidwatch
