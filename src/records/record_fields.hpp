#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "records/records.hpp"

namespace bidwatch {

// How the JSON reader treats a member: it must be given, it may be left out and keeps its
// default then, or it is only ever written (the reader skips it like an unknown member).
enum class FieldUse : std::uint8_t { required, optional, written_only };

// One member of a record: its name in JSON and in the save route's dump, the member itself
// (whose type is its kind: f32, i64, text, boolean or a map of records) and its use.
template <class Record, class Value>
struct Field {
  using value_type = Value;

  std::string_view name;
  Value Record::*member;
  FieldUse use;
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view name, Value Record::*member,
                                     FieldUse use = FieldUse::required) {
  return {name, member, use};
}

// The field table of each record: its type name and its members in declaration order, the
// order of every output. The JSON reader, both JSON layouts and the dump walk these tables.
template <class Record>
struct RecordFields;

template <>
struct RecordFields<Account> {
  static constexpr std::string_view name = "Account";
  static constexpr auto fields = std::tuple(field("queries", &Account::queries));
};

template <>
struct RecordFields<Query> {
  static constexpr std::string_view name = "Query";
  static constexpr auto fields =
      std::tuple(field("auctions", &Query::auctions, FieldUse::optional),
                 field("avg_price", &Query::avg_price, FieldUse::written_only));
};

template <>
struct RecordFields<Auction> {
  static constexpr std::string_view name = "Auction";
  static constexpr auto fields = std::tuple(
      field("price", &Auction::price), field("desc", &Auction::desc), field("gcal", &Auction::gcal),
      field("thumb", &Auction::thumb), field("remaining", &Auction::remaining),
      field("url", &Auction::url), field("timestamp", &Auction::timestamp),
      field("is_price_final", &Auction::is_price_final));
};

template <class T>
concept FieldRecord = requires {
  RecordFields<T>::fields;
};

// A map from name or address to a record: `AccountMap`, `QueryMap`, `AuctionMap`.
template <class T>
concept RecordMap = FieldRecord<typename T::mapped_type>;

// Calls `visit(field)` for every member of `Record` in table order.
template <FieldRecord Record, class Visit>
constexpr void for_each_field(Visit&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, RecordFields<Record>::fields);
}

// Calls `visit(field)` for the member at `index` in table order; nothing for an index beyond.
template <FieldRecord Record, class Visit>
constexpr void visit_field(std::size_t index, Visit&& visit) {
  std::apply(
      [&](const auto&... fields) {
        std::size_t i = 0;
        (void)((i++ == index ? (visit(fields), true) : false) || ...);
      },
      RecordFields<Record>::fields);
}

// Name and use of a member, for lookups at run time.
struct FieldHeading {
  std::string_view name;
  FieldUse use;
};

template <FieldRecord Record>
inline constexpr auto k_field_headings = std::apply(
    [](const auto&... fields) {
      return std::array{FieldHeading{fields.name, fields.use}...};
    },
    RecordFields<Record>::fields);

// Member names are written as they are, without escaping: letters, digits and '_' only.
constexpr bool is_plain_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!plain) return false;
  }
  return true;
}

template <FieldRecord Record>
constexpr bool has_plain_field_names() {
  for (const FieldHeading& heading : k_field_headings<Record>) {
    if (!is_plain_field_name(heading.name)) return false;
  }
  return true;
}

static_assert(has_plain_field_names<Account>() && has_plain_field_names<Query>() &&
              has_plain_field_names<Auction>());

}  // namespace bidwatch
