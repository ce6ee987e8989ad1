/*
 * Appends the record maps as JSON text to a string that the caller owns. Maps and records nest by
 * calling each other through the `write` overloads: a map writes each key and its record, a record
 * walks its field table, and `write_value` either goes down into a further map or hands a scalar
 * to `append_json_value`. Every level shares `depth_` and `first_`, so each `begin_map` needs its
 * `end_map`, and each key must be followed by exactly one value.
 */
#include "records/json_writer.hpp"

#include <array>
#include <tuple>

#include "records/record_fields.hpp"

namespace bidwatch {
namespace {

// The text that opens a member, `"name": ` or `"name":`, made at compile time so that
// writing it is a single append.
class FieldOpening {
 public:
  // An indented opening is the name plus four characters, so names of up to 28 fit;
  // "is_price_final" takes 18.
  static constexpr std::size_t k_capacity = 32;

  constexpr FieldOpening(std::string_view name, JsonLayout layout) {
    push('"');
    for (char c : name) push(c);
    push('"');
    push(':');
    if (layout == JsonLayout::indented) push(' ');
  }

  [[nodiscard]] std::string_view text() const { return {chars_.data(), size_}; }

 private:
  // Past the capacity, the table's compile-time evaluation fails.
  constexpr void push(char c) { chars_.at(size_++) = c; }

  std::array<char, k_capacity> chars_{};
  std::size_t size_ = 0;
};

template <FieldRecord Record>
constexpr auto field_openings(JsonLayout layout) {
  return std::apply(
      [layout](const auto&... fields) { return std::array{FieldOpening(fields.name, layout)...}; },
      RecordFields<Record>::fields);
}

template <FieldRecord Record>
struct FieldOpenings {
  static constexpr auto indented = field_openings<Record>(JsonLayout::indented);
  static constexpr auto compact = field_openings<Record>(JsonLayout::compact);
};

}  // namespace

// Ends the line and indents by the current depth, so `depth_` must be changed before the call: at
// depth 2 the next text starts after four spaces.
void JsonWriter::newline() {
  if (layout_ == JsonLayout::compact) return;
  out_ += '\n';
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void JsonWriter::begin_map() {
  out_ += '{';
  ++depth_;
  first_ = true;
}

void JsonWriter::end_map() {
  --depth_;
  // With `first_` still true the object had no members, and it stays `{}` on one line even when
  // indented.
  if (!first_) newline();
  out_ += '}';
  first_ = false;  // the enclosing object has at least this member
}

void JsonWriter::open_member(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  newline();
  append_json_string(out_, key);
  out_ += layout_ == JsonLayout::compact ? ":" : ": ";
}

void JsonWriter::map_key(std::string_view key) { open_member(key); }

void JsonWriter::open_field(std::string_view opening) {
  if (!first_) out_ += ',';
  first_ = false;
  newline();
  out_ += opening;
}

template <class Map>
void JsonWriter::write_map(const Map& map) {
  begin_map();
  // The maps are unordered, so two equal maps may give their members in different orders.
  for (const auto& [key, value] : map) {
    open_member(key);
    write(value);
  }
  end_map();
}

template <class Record>
void JsonWriter::write_record(const Record& record) {
  const auto& openings = layout_ == JsonLayout::compact ? FieldOpenings<Record>::compact
                                                        : FieldOpenings<Record>::indented;
  // Openings and fields come from the same tuple, so counting the visits keeps each opening with
  // its own member.
  std::size_t index = 0;
  begin_map();
  for_each_field<Record>([&](const auto& field) {
    open_field(openings[index++].text());
    write_value(record.*field.member);
  });
  end_map();
}

template <class Value>
void JsonWriter::write_value(const Value& value) {
  // Text, numbers and booleans have no `mapped_type`, which makes the concept false for them
  // instead of an error.
  if constexpr (RecordMap<Value>) {
    write(value);
  } else {
    append_json_value(out_, value);
  }
}

void JsonWriter::write(const Account& account) { write_record(account); }
void JsonWriter::write(const Query& query) { write_record(query); }
void JsonWriter::write(const Auction& auction) { write_record(auction); }
void JsonWriter::write(const AccountMap& accounts) { write_map(accounts); }
void JsonWriter::write(const QueryMap& queries) { write_map(queries); }
void JsonWriter::write(const AuctionMap& auctions) { write_map(auctions); }

std::string to_compact_json(const QueryMap& queries) {
  std::string out;
  JsonWriter(JsonLayout::compact, out).write(queries);
  return out;
}

std::string to_json(const AccountMap& accounts, JsonLayout layout) {
  std::string out;
  JsonWriter(layout, out).write(accounts);
  return out;
}

}  // namespace bidwatch
