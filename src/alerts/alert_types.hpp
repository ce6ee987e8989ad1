#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/account_day.hpp"

namespace bidwatch {

// Each kind of rule, channel and event is named once, in its table below: its name in JSON,
// in bidwatch.db and in a webhook's body, and what the code that handles every kind looks
// up. A kind is one more enumerator and its row, in the enumerator's place; the code that
// finds or sends such events is the rest.

// The row of `kind` in `rows` (rows in the order of their kinds); null for a value that is
// no kind.
template <class Row, std::size_t N>
constexpr const Row* row_of(const std::array<Row, N>& rows, decltype(Row::kind) kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < N ? &rows[index] : nullptr;
}

// The kind of `rows` named `name`; nothing for a name that is none.
template <class Row, std::size_t N>
constexpr std::optional<decltype(Row::kind)> kind_named(const std::array<Row, N>& rows,
                                                        std::string_view name) {
  for (const Row& row : rows) {
    if (row.name == name) return row.kind;
  }
  return std::nullopt;
}

// The row of a kind that has nothing to it but its name.
template <class Kind>
struct NameRow {
  Kind kind;
  std::string_view name;
};

template <class Row, std::size_t N>
constexpr bool in_kind_order(const std::array<Row, N>& rows) {
  for (std::size_t i = 0; i < N; ++i) {
    if (static_cast<std::size_t>(rows[i].kind) != i || rows[i].name.empty()) return false;
  }
  return true;
}

enum class RuleKind {
  new_auction,
  price_at_or_below,
  ending_soon,
  ended,
  search_failing,
  price_rose,
  price_fell
};

struct RuleKindRow {
  RuleKind kind;
  std::string_view name;
  // The member (its JSON name) a rule of the kind cannot do without; empty: none.
  std::string_view needs;
};

inline constexpr std::array k_rule_kinds = {
    RuleKindRow{RuleKind::new_auction, "new_auction", {}},
    RuleKindRow{RuleKind::price_at_or_below, "price_at_or_below", "target"},
    RuleKindRow{RuleKind::ending_soon, "ending_soon", {}},
    RuleKindRow{RuleKind::ended, "ended", {}},
    RuleKindRow{RuleKind::search_failing, "search_failing", {}},
    // Each needs `percent` or `amount`, or both: one of two, which `needs` cannot say.
    RuleKindRow{RuleKind::price_rose, "price_rose", {}},
    RuleKindRow{RuleKind::price_fell, "price_fell", {}},
};
static_assert(in_kind_order(k_rule_kinds));

// The price a price_rose or price_fell rule measures a movement from.
enum class PriceBasis { last_alert, first_seen };

using PriceBasisRow = NameRow<PriceBasis>;

inline constexpr std::array k_price_bases = {
    PriceBasisRow{PriceBasis::last_alert, "last_alert"},
    PriceBasisRow{PriceBasis::first_seen, "first_seen"},
};
static_assert(in_kind_order(k_price_bases));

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
  std::optional<float> percent{};                  // price_rose, price_fell: at least so many %
  std::optional<float> amount{};                   // price_rose, price_fell: at least so many €
  PriceBasis since = PriceBasis::last_alert;       // price_rose, price_fell

  bool operator==(const AlertRule&) const = default;
};

enum class ChannelKind { ntfy, webhook, email, telegram, matrix, gotify, discord, slack };

// What a channel's address must be.
enum class ChannelAddress { web, mail };  // an http:// or https:// address; one e-mail address

struct ChannelKindRow {
  ChannelKind kind;
  std::string_view name;
  ChannelAddress address;
  // The text members (their JSON names) a channel of the kind cannot do without; empty: none.
  std::array<std::string_view, 2> needs;
};

inline constexpr std::array k_channel_kinds = {
    ChannelKindRow{ChannelKind::ntfy, "ntfy", ChannelAddress::web, {}},
    ChannelKindRow{ChannelKind::webhook, "webhook", ChannelAddress::web, {}},
    ChannelKindRow{ChannelKind::email, "email", ChannelAddress::mail, {}},
    ChannelKindRow{ChannelKind::telegram, "telegram", ChannelAddress::web, {"secret", "chat_id"}},
    ChannelKindRow{ChannelKind::matrix, "matrix", ChannelAddress::web, {"secret", "room_id"}},
    ChannelKindRow{ChannelKind::gotify, "gotify", ChannelAddress::web, {"secret", {}}},
    ChannelKindRow{ChannelKind::discord, "discord", ChannelAddress::web, {}},
    ChannelKindRow{ChannelKind::slack, "slack", ChannelAddress::web, {}},
};
static_assert(in_kind_order(k_channel_kinds));

// The languages an alert's texts come in; a channel names its own (AlertChannel::language),
// else the service's setting `alert_language` holds.
enum class Language { de, en };

using LanguageRow = NameRow<Language>;

inline constexpr std::array k_languages = {
    LanguageRow{Language::de, "de"},
    LanguageRow{Language::en, "en"},
};
static_assert(in_kind_order(k_languages));

// Where an account's alerts go.
struct AlertChannel {
  std::int64_t id = 0;
  std::string account;
  ChannelKind kind = ChannelKind::ntfy;
  bool enabled = true;
  // ntfy: topic address (https://ntfy.sh/topic); webhook, discord, slack: URL; email:
  // recipient; telegram: the Bot API server; matrix: the homeserver; gotify: the server
  std::string address;
  // ntfy: access token; webhook: secret header value; telegram: bot token; matrix: access
  // token; gotify: app token; email, discord, slack: unused (their webhook's address holds
  // its token). Never printed.
  std::string secret;
  std::string secret_header = "X-Bidwatch-Secret";  // webhook
  int priority = 3;                                 // ntfy, gotify 1..5
  std::string language{};                           // "de", "en"; empty: the service's
  std::string chat_id{};                            // telegram
  std::string room_id{};                            // matrix
  // Quiet hours, "HH:MM" in the service's time zone; both empty: none.
  std::string quiet_from{};
  std::string quiet_until{};
  bool quiet_urgent = false;  // urgent alerts of watched auctions come through quiet hours
  std::string summary_at{};   // "HH:MM": a daily summary then; empty: none

  bool operator==(const AlertChannel&) const = default;
};

enum class EventKind {
  new_auction,
  price_at_or_below,
  ending_soon,
  ended,
  search_failing,
  search_recovered,
  test,
  price_rose,
  price_fell
};

// What an event is about: the auction or the search its link and its key name, or the
// channel itself (a test alert, whose link and key are its auction's, none).
enum class EventAbout { auction, search, channel };

// What an event of a kind is, beside how it reads (alert_texts.hpp, one table a language).
struct EventKindRow {
  EventKind kind{};
  std::string_view name{};
  EventAbout about = EventAbout::auction;
  // The emoji ntfy shows (its Tags header: the emoji's name, then the kind's).
  std::string_view ntfy_emoji{};
  // Whether it may come through a channel's quiet hours (quiet_urgent): it will not keep
  // until the morning.
  bool urgent = false;
};

inline constexpr std::array k_event_kinds = {
    EventKindRow{.kind = EventKind::new_auction, .name = "new_auction", .ntfy_emoji = "sparkles"},
    EventKindRow{.kind = EventKind::price_at_or_below,
                 .name = "price_at_or_below",
                 .ntfy_emoji = "moneybag",
                 .urgent = true},
    EventKindRow{.kind = EventKind::ending_soon,
                 .name = "ending_soon",
                 .ntfy_emoji = "hourglass",
                 .urgent = true},
    EventKindRow{.kind = EventKind::ended, .name = "ended", .ntfy_emoji = "checkered_flag"},
    EventKindRow{.kind = EventKind::search_failing,
                 .name = "search_failing",
                 .about = EventAbout::search,
                 .ntfy_emoji = "warning"},
    EventKindRow{.kind = EventKind::search_recovered,
                 .name = "search_recovered",
                 .about = EventAbout::search,
                 .ntfy_emoji = "white_check_mark"},
    EventKindRow{.kind = EventKind::test,
                 .name = "test",
                 .about = EventAbout::channel,
                 .ntfy_emoji = "test_tube"},
    EventKindRow{.kind = EventKind::price_rose,
                 .name = "price_rose",
                 .ntfy_emoji = "chart_with_upwards_trend"},
    EventKindRow{.kind = EventKind::price_fell,
                 .name = "price_fell",
                 .ntfy_emoji = "chart_with_downwards_trend"},
};
static_assert(in_kind_order(k_event_kinds));

// Something a rule found about one auction or one search; the link is the auction address.
struct AlertEvent {
  EventKind kind = EventKind::new_auction;
  std::int64_t rule_id = 0;  // 0 for a test alert
  std::string account, search, auction, description, picture;
  float price = 0.0f;
  std::int64_t end = 0;  // unix seconds, 0 unknown
  std::int64_t at = 0;   // when it was found
  // price_rose, price_fell: the reference price the movement is measured from.
  std::optional<float> previous{};
};

// One message: a single event, or a digest of several (more than 10 for one account
// in one cycle, or what waited for the end of a channel's quiet hours); or a daily summary,
// without events.
struct Alert {
  std::string account{};
  std::vector<AlertEvent> events{};  // one, or the digest's; none for a summary
  bool quiet = false;                // a digest of what came in during the quiet hours
  std::optional<AccountDay> summary{};
  [[nodiscard]] bool is_digest() const { return events.size() > 1; }
  [[nodiscard]] bool is_summary() const { return summary.has_value(); }
};

// The name of a kind as the JSON and the webhook body write it: "new_auction", ...;
// "unknown" for a value that is no kind.
[[nodiscard]] std::string_view to_string(EventKind kind);
[[nodiscard]] std::string_view to_string(ChannelKind kind);
[[nodiscard]] std::string_view to_string(RuleKind kind);
[[nodiscard]] std::string_view to_string(PriceBasis basis);
[[nodiscard]] std::string_view to_string(Language language);

// The kind a name stands for; nothing for a name that is none.
[[nodiscard]] std::optional<EventKind> parse_event_kind(std::string_view name);
[[nodiscard]] std::optional<ChannelKind> parse_channel_kind(std::string_view name);
[[nodiscard]] std::optional<RuleKind> parse_rule_kind(std::string_view name);
[[nodiscard]] std::optional<Language> parse_language(std::string_view name);

// The language of `channel`'s texts: its own, else (empty, or a name that is none)
// `service_default`.
[[nodiscard]] Language language_of(const AlertChannel& channel, Language service_default);

// The names of a table's kinds as a line says them: "ntfy, webhook, email".
template <class Row, std::size_t N>
[[nodiscard]] std::string kind_names(const std::array<Row, N>& rows) {
  std::string names;
  for (const Row& row : rows) {
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

// The address an event is about: its auction's, or its search's (see EventAbout).
[[nodiscard]] const std::string& subject_of(const AlertEvent& event);

}  // namespace bidwatch
