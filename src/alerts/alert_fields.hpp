#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "alerts/alert_types.hpp"
#include "records/record_fields.hpp"

namespace bidwatch {

// The members of a rule and of a channel, each once: the JSON of the alert routes (written,
// and read with what a body may give), the columns of bidwatch.db's alert_rules and
// alert_channels (SELECT, INSERT and UPDATE) and the web app's schema
// (webapp/js/alert-schema.js, held against these tables by a test) follow the tables below.
// A member is one more entry in its table (a new column also one more schema version in
// history/schema.cpp).

// How a member comes and goes.
enum class AlertFieldUse : std::uint8_t {
  key,    // the id: written, read past in a body; SQLite gives it to a new row
  owner,  // the account: the route's, stored; never in JSON
  given,  // written, stored, set by a body; one that a body leaves out stays as it was
};

// What a text holds beyond its length.
enum class TextForm : std::uint8_t {
  plain,
  // Answered masked; a body's null or masked one keeps it; never part of an error line.
  secret,
  header_name,  // a header name (letters, digits, -) the sender may set
  language,     // a name of k_languages, or empty: the service's
};

// What a body may set a member to: a whole number or a price from `low` to `high`, a text
// of at most `high` bytes, a list of at most `high` entries.
struct FieldRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
};

// One member of a rule or channel: its name in JSON, its column, the member itself (whose
// type is its kind: the id, a kind of the tables in alert_types.hpp, a flag, a list of
// texts, a price or none, a whole number or a text), its use and its range.
template <class Record, class Value>
struct AlertField {
  using record_type = Record;
  using value_type = Value;

  std::string_view name;
  std::string_view column;
  Value Record::*member;
  AlertFieldUse use = AlertFieldUse::given;
  FieldRange range{};
  TextForm form = TextForm::plain;

  // The member kept in the column `other`: a member renamed in JSON keeps its column.
  [[nodiscard]] constexpr AlertField stored_in(std::string_view other) const {
    AlertField moved = *this;
    moved.column = other;
    return moved;
  }
};

template <class Record, class Value>
constexpr AlertField<Record, Value> alert_field(std::string_view name, Value Record::*member,
                                                FieldRange range = {},
                                                TextForm form = TextForm::plain) {
  return {name, name, member, AlertFieldUse::given, range, form};
}

template <class Record>
constexpr AlertField<Record, std::int64_t> key_field(std::string_view name,
                                                     std::int64_t Record::*member) {
  return {name, name, member, AlertFieldUse::key, {}, TextForm::plain};
}

template <class Record>
constexpr AlertField<Record, std::string> owner_field(std::string_view name,
                                                      std::string Record::*member) {
  return {name, name, member, AlertFieldUse::owner, {}, TextForm::plain};
}

inline constexpr std::int64_t k_max_list = 200;             // searches, auctions or words
inline constexpr std::int64_t k_max_text = 2048;            // one address or word
inline constexpr std::int64_t k_max_price = 1'000'000'000;  // euros
inline constexpr std::int64_t k_max_secret = 1024;          // an access token, a header value
inline constexpr std::int64_t k_max_header_name = 64;       // the webhook's secret header
inline constexpr std::int64_t k_max_minutes_before = std::int64_t{7} * 24 * 60;  // a week
inline constexpr std::int64_t k_max_percent = 100'000;  // a price movement's
inline constexpr std::int64_t k_max_language = 2;       // "de", "en"
inline constexpr std::int64_t k_max_chat = 255;         // a Telegram chat or Matrix room id
inline constexpr std::int64_t k_max_clock_time = 5;     // "HH:MM"

// The table of each record: the noun an error line calls it, its table in bidwatch.db and
// its members in the order of every output (JSON, SELECT).
template <class Record>
struct AlertFields;

template <>
struct AlertFields<AlertRule> {
  static constexpr std::string_view noun = "rule";
  static constexpr std::string_view table = "alert_rules";
  static constexpr auto fields = std::tuple(
      key_field("id", &AlertRule::id), owner_field("account", &AlertRule::account),
      alert_field("kind", &AlertRule::kind), alert_field("enabled", &AlertRule::enabled),
      alert_field("searches", &AlertRule::searches, {0, k_max_list}),
      alert_field("auctions", &AlertRule::auctions, {0, k_max_list}),
      alert_field("max_price", &AlertRule::max_price, {0, k_max_price}),
      alert_field("target", &AlertRule::target, {0, k_max_price}),
      alert_field("words_all", &AlertRule::words_all, {0, k_max_list}),
      alert_field("words_none", &AlertRule::words_none, {0, k_max_list}),
      alert_field("minutes_before", &AlertRule::minutes_before, {1, k_max_minutes_before}),
      alert_field("failing_cycles", &AlertRule::failing_cycles, {1, 10'000}),
      alert_field("percent", &AlertRule::percent, {0, k_max_percent}),
      alert_field("amount", &AlertRule::amount, {0, k_max_price}),
      alert_field("since", &AlertRule::since));
};

template <>
struct AlertFields<AlertChannel> {
  static constexpr std::string_view noun = "channel";
  static constexpr std::string_view table = "alert_channels";
  static constexpr auto fields = std::tuple(
      key_field("id", &AlertChannel::id), owner_field("account", &AlertChannel::account),
      alert_field("kind", &AlertChannel::kind), alert_field("enabled", &AlertChannel::enabled),
      alert_field("address", &AlertChannel::address, {0, k_max_text}),
      alert_field("secret", &AlertChannel::secret, {0, k_max_secret}, TextForm::secret),
      alert_field("secret_header", &AlertChannel::secret_header, {0, k_max_header_name},
                  TextForm::header_name),
      alert_field("priority", &AlertChannel::priority, {1, 5}),
      alert_field("language", &AlertChannel::language, {0, k_max_language}, TextForm::language),
      alert_field("chat_id", &AlertChannel::chat_id, {0, k_max_chat}),
      alert_field("room_id", &AlertChannel::room_id, {0, k_max_chat}),
      alert_field("quiet_from", &AlertChannel::quiet_from, {0, k_max_clock_time}),
      alert_field("quiet_until", &AlertChannel::quiet_until, {0, k_max_clock_time}),
      alert_field("quiet_urgent", &AlertChannel::quiet_urgent),
      alert_field("summary_at", &AlertChannel::summary_at, {0, k_max_clock_time}));
};

template <class T>
concept AlertRecord = requires {
  AlertFields<T>::fields;
};

// Calls `visit(field)` for every member of `Record` in table order.
template <AlertRecord Record, class Visit>
constexpr void for_each_alert_field(Visit&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, AlertFields<Record>::fields);
}

// The name in JSON of `member` of `Record`; empty for a member its table lacks.
template <AlertRecord Record, class Value>
constexpr std::string_view name_of(Value Record::*member) {
  std::string_view name;
  for_each_alert_field<Record>([&](const auto& field) {
    using FieldValue = typename std::remove_cvref_t<decltype(field)>::value_type;
    if constexpr (std::is_same_v<FieldValue, Value>) {
      if (field.member == member) name = field.name;
    }
  });
  return name;
}

// The rows of the kinds of a kind's type, for a member of that type.
constexpr const auto& kind_rows(RuleKind) { return k_rule_kinds; }
constexpr const auto& kind_rows(ChannelKind) { return k_channel_kinds; }
constexpr const auto& kind_rows(PriceBasis) { return k_price_bases; }

template <class Value>
concept KindValue = std::is_enum_v<Value> && requires(Value kind) {
  kind_rows(kind);
};

template <class Value>
inline constexpr bool is_optional_v = false;
template <class Value>
inline constexpr bool is_optional_v<std::optional<Value>> = true;

// What a member is, as the web app's schema and the checks below name it.
template <class Record, class Value>
constexpr std::string_view type_of(const AlertField<Record, Value>& field) {
  if constexpr (KindValue<Value>) {
    return "kind";
  } else if constexpr (std::is_same_v<Value, bool>) {
    return "flag";
  } else if constexpr (std::is_same_v<Value, std::vector<std::string>>) {
    return "texts";
  } else if constexpr (std::is_same_v<Value, std::optional<float>>) {
    return "price";
  } else if constexpr (std::is_same_v<Value, int>) {
    return "whole";
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    return "id";
  } else {
    static_assert(std::is_same_v<Value, std::string>, "a member of a type no walk knows");
    if (field.form == TextForm::secret) return "secret";
    if (field.form == TextForm::header_name) return "header_name";
    if (field.form == TextForm::language) return "language";
    return "text";
  }
}

// The type of a member's column as its CREATE TABLE declares it.
template <class Value>
constexpr std::string_view sql_type_of() {
  if constexpr (std::is_same_v<Value, std::optional<float>>) {
    return "REAL";
  } else if constexpr (std::is_integral_v<Value>) {
    return "INTEGER";
  } else {
    return "TEXT";
  }
}

// A member's facts, for lookups at run time and for the checks.
struct AlertFieldHeading {
  std::string_view name;
  std::string_view column;
  AlertFieldUse use;
  std::string_view type;
  std::string_view sql_type;
  bool nullable;  // NULL in bidwatch.db: a member that may have no value
  FieldRange range;
};

template <AlertRecord Record>
inline constexpr auto k_alert_field_headings = std::apply(
    [](const auto&... fields) {
      return std::array{AlertFieldHeading{
          fields.name, fields.column, fields.use, type_of(fields),
          sql_type_of<typename std::remove_cvref_t<decltype(fields)>::value_type>(),
          is_optional_v<typename std::remove_cvref_t<decltype(fields)>::value_type>,
          fields.range}...};
    },
    AlertFields<Record>::fields);

// The heading of the member named `name` in JSON; none for none. (A value, not a pointer:
// GCC's UndefinedBehaviorSanitizer cannot compare pointers in a constant expression.)
template <AlertRecord Record>
constexpr std::optional<AlertFieldHeading> alert_field_named(std::string_view name) {
  for (const AlertFieldHeading& heading : k_alert_field_headings<Record>) {
    if (heading.use != AlertFieldUse::owner && heading.name == name) return heading;
  }
  return std::nullopt;
}

// Names and columns are written into JSON and SQL as they are: plain, each once; one key
// and one owner, which SELECT orders by and UPDATE and DELETE find a row by.
template <AlertRecord Record>
constexpr bool is_sound_table() {
  const auto& headings = k_alert_field_headings<Record>;
  int keys = 0;
  int owners = 0;
  for (std::size_t i = 0; i < headings.size(); ++i) {
    if (!is_plain_field_name(headings[i].name) || !is_plain_field_name(headings[i].column)) {
      return false;
    }
    for (std::size_t j = 0; j < i; ++j) {
      if (headings[i].name == headings[j].name || headings[i].column == headings[j].column) {
        return false;
      }
    }
    keys += headings[i].use == AlertFieldUse::key ? 1 : 0;
    owners += headings[i].use == AlertFieldUse::owner ? 1 : 0;
  }
  return keys == 1 && owners == 1 && is_plain_field_name(AlertFields<Record>::table);
}

static_assert(is_sound_table<AlertRule>() && is_sound_table<AlertChannel>());

// Stands for any member in a count of an aggregate's members; never converted at run time.
struct AnyMember {
  template <class T>
  operator T() const {
    return T{};
  }
};

// The members of the aggregate `T`: the most values it can be initialized with.
template <class T, class... Members>
constexpr std::size_t member_count(Members... members) {
  if constexpr (requires { T{members..., AnyMember{}}; }) {
    return member_count<T>(members..., AnyMember{});
  } else {
    return sizeof...(Members);
  }
}

// A member of the struct not in its table would be neither answered, read nor stored.
template <AlertRecord Record>
constexpr bool covers_every_member() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(AlertFields<Record>::fields)>> ==
         member_count<Record>();
}

static_assert(covers_every_member<AlertRule>() && covers_every_member<AlertChannel>());

// What a kind of rule needs is a member that may be missing.
constexpr bool needs_are_optional_members() {
  for (const RuleKindRow& row : k_rule_kinds) {
    if (row.needs.empty()) continue;
    const auto needed = alert_field_named<AlertRule>(row.needs);
    if (!needed || !needed->nullable || needed->use != AlertFieldUse::given) {
      return false;
    }
  }
  return true;
}

static_assert(needs_are_optional_members());

// What a kind of channel needs is a text member that may be left empty.
constexpr bool channel_needs_are_text_members() {
  for (const ChannelKindRow& row : k_channel_kinds) {
    for (const std::string_view& need : row.needs) {
      if (need.empty()) continue;
      const auto needed = alert_field_named<AlertChannel>(need);
      if (!needed || needed->use != AlertFieldUse::given) return false;
    }
  }
  return true;
}

static_assert(channel_needs_are_text_members());

}  // namespace bidwatch
