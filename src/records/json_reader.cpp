#include "records/json_reader.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "base/nearest_float.hpp"
#include "base/utf8.hpp"
#include "records/record_fields.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;
using json::error_code;

// Objects and arrays may nest 127 deep; the 128th level, the top-level object counting as
// the first, is an error.
constexpr std::size_t k_max_depth = 128;

// The members given so far in a record's object form, one bit per field of its table.
constexpr std::size_t k_max_fields = 32;
using GivenFields = std::bitset<k_max_fields>;

constexpr std::size_t k_unknown_field = std::size_t(-1);

constexpr bool is_read(const FieldHeading& heading) {
  return heading.use != FieldUse::written_only;
}

// The members of `Record` the reader takes, in table order, which is also the order of the
// record's array form.
template <FieldRecord Record>
struct ReadFields {
  static constexpr const auto& headings = k_field_headings<Record>;
  static_assert(headings.size() <= k_max_fields);

  static constexpr auto count = static_cast<std::size_t>(std::ranges::count_if(headings, is_read));
  // The table index of each read member.
  static constexpr std::array<std::size_t, count> table_index = [] {
    std::array<std::size_t, count> indices{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < headings.size(); ++i) {
      if (is_read(headings[i])) indices[next++] = i;
    }
    return indices;
  }();

  // The table index of the read member called `name`; k_unknown_field for any other name.
  static std::size_t named(std::string_view name) {
    for (std::size_t i : table_index) {
      if (headings[i].name == name) return i;
    }
    return k_unknown_field;
  }
};

// A value nothing is read from: under an unknown member, or in a text-only reading.
struct Skipped {};

// The whole JSON text, whose one value is the map of accounts.
struct Document {
  AccountMap* accounts;
};

// What an open object or array is read into; the most frequent first, as visit_target
// tests them in this order.
using Target = std::variant<Auction*, AuctionMap*, Query*, QueryMap*, Account*, AccountMap*,
                            Skipped, Document>;

// Calls `visit` with the alternative `target` holds. The reader does this for every value:
// a chain of tests that inlines is cheaper here than std::visit's call through a table.
template <class Visit, std::size_t... I>
bool visit_target(Visit& visit, const Target& target, std::index_sequence<I...>) {
  bool result = false;
  (void)((target.index() == I && (result = visit(*std::get_if<I>(&target)), true)) || ...);
  return result;
}

template <class Visit>
bool visit_target(Visit&& visit, const Target& target) {
  return visit_target(visit, target, std::make_index_sequence<std::variant_size_v<Target>>());
}

struct Frame {
  Frame(Target into, bool array) : target(into), is_array(array) {}

  Target target;
  bool is_array;
  std::size_t pending_field = k_unknown_field;  // table index of the member whose key came last
  GivenFields given;
  std::size_t elements = 0;  // values read so far in a record's array form
};

// A value that is not a container, as the parser reports it.
struct Scalar {
  enum class Type : std::uint8_t { string, integer, unsigned_integer, real, boolean, null };
  Type type;
  std::string_view text = {};  // a string's content or a number as written
  std::int64_t integer = 0;
  bool boolean = false;
};

std::string describe(const Scalar& scalar) {
  switch (scalar.type) {
    case Scalar::Type::string:
      return "string \"" + std::string(scalar.text) + "\"";
    case Scalar::Type::integer:
    case Scalar::Type::unsigned_integer:
      return "integer `" + std::string(scalar.text) + "`";
    case Scalar::Type::real:
      return "floating point `" + std::string(scalar.text) + "`";
    case Scalar::Type::boolean:
      return scalar.boolean ? "boolean `true`" : "boolean `false`";
    case Scalar::Type::null:
      break;
  }
  return "null";
}

// What a value read into `T` must be, in the words of the error messages.
template <class T>
std::string expected_for() {
  if constexpr (std::is_same_v<T, float>) {
    return "f32";
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return "i64";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "a boolean";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "a string";
  } else if constexpr (RecordMap<T>) {
    return "a map";
  } else {
    static_assert(FieldRecord<T>);
    return "struct " + std::string(RecordFields<T>::name);
  }
}

template <class T>
std::string type_error(std::string_view found, std::type_identity<T>) {
  return "invalid type: " + std::string(found) + ", expected " + expected_for<T>();
}

bool has_fraction_or_exponent(std::string_view number) {
  return number.find_first_of(".eE") != std::string_view::npos;
}

bool is_number(const Scalar& scalar) {
  return scalar.type == Scalar::Type::integer || scalar.type == Scalar::Type::unsigned_integer ||
         scalar.type == Scalar::Type::real;
}

// Each `store` puts a scalar into a member of its type, or returns false when it does not
// fit; `unfit_message` then says why.

bool store(std::string& member, const Scalar& scalar) {
  if (scalar.type != Scalar::Type::string) return false;
  member.assign(scalar.text);
  return true;
}

// Any number, rounded to the nearest float from its text.
bool store(float& member, const Scalar& scalar) {
  if (!is_number(scalar)) return false;
  std::optional<float> value = nearest_float(scalar.text);
  if (!value) return false;
  member = *value;
  return true;
}

bool store(std::int64_t& member, const Scalar& scalar) {
  if (scalar.type != Scalar::Type::integer) return false;
  member = scalar.integer;
  return true;
}

bool store(bool& member, const Scalar& scalar) {
  if (scalar.type != Scalar::Type::boolean) return false;
  member = scalar.boolean;
  return true;
}

template <RecordMap Map>
bool store(Map&, const Scalar&) {
  return false;
}

template <class T>
std::string unfit_message(const Scalar& scalar) {
  if constexpr (std::is_same_v<T, float>) {
    if (is_number(scalar)) {
      return "invalid value: floating point `" + std::string(scalar.text) +
             "`, expected a finite f32";
    }
  }
  if constexpr (std::is_same_v<T, std::int64_t>) {
    // A whole number beyond 64 bits reaches the reader as an unsigned one or as a double.
    if (scalar.type == Scalar::Type::unsigned_integer ||
        (scalar.type == Scalar::Type::real && !has_fraction_or_exponent(scalar.text))) {
      return "invalid value: integer `" + std::string(scalar.text) + "`, expected i64";
    }
  }
  return type_error(describe(scalar), std::type_identity<T>());
}

// How `read_account_map` reads a text: into records, or only to find the text's own faults.
enum class ReadMode { records, text_only };

// Why the builder stopped the parser.
struct Stop {
  JsonErrorKind kind;
  std::string message;
  bool at_bracket = false;  // raised by the object or array opened or closed last
};

// The innermost open container, which decides the wording of some syntax errors.
enum class Container { none, object, array };

// Boost.JSON's SAX handler that builds the map of accounts: one frame per open object or
// array, saying which map or record it fills.
class AccountMapBuilder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit AccountMapBuilder(ReadMode mode) {
    if (mode == ReadMode::records) {
      frames_.emplace_back(Document{&accounts_}, false);
    } else {
      frames_.emplace_back(Skipped{}, false);
    }
  }

  AccountMap take_accounts() { return std::move(accounts_); }
  const std::optional<Stop>& stop() const { return stop_; }
  bool after_key() const { return after_key_; }
  Container innermost_container() const {
    if (frames_.size() == 1) return Container::none;
    return frames_.back().is_array ? Container::array : Container::object;
  }

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_object_begin(error_code& ec) { return at_bracket(begin_container(false, ec)); }
  bool on_array_begin(error_code& ec) { return at_bracket(begin_container(true, ec)); }
  bool on_object_end(std::size_t, error_code& ec) { return at_bracket(end_container(ec)); }
  bool on_array_end(std::size_t, error_code& ec) { return at_bracket(end_container(ec)); }

  bool on_key_part(json::string_view part, std::size_t, error_code&) {
    text_parts_.append(part.data(), part.size());
    return true;
  }
  bool on_key(json::string_view last, std::size_t, error_code& ec) {
    after_key_ = true;
    const std::string_view name = joined(text_parts_, last);
    return visit_target([&](auto target) { return key(target, name, ec); }, frames_.back().target);
  }

  bool on_string_part(json::string_view part, std::size_t, error_code&) {
    text_parts_.append(part.data(), part.size());
    return true;
  }
  bool on_string(json::string_view last, std::size_t, error_code& ec) {
    return scalar({Scalar::Type::string, joined(text_parts_, last)}, ec);
  }

  bool on_number_part(json::string_view part, error_code&) {
    number_parts_.append(part.data(), part.size());
    return true;
  }
  bool on_int64(std::int64_t value, json::string_view last, error_code& ec) {
    return scalar({Scalar::Type::integer, joined(number_parts_, last), value}, ec);
  }
  bool on_uint64(std::uint64_t, json::string_view last, error_code& ec) {
    return scalar({Scalar::Type::unsigned_integer, joined(number_parts_, last)}, ec);
  }
  bool on_double(double value, json::string_view last, error_code& ec) {
    const std::string_view text = joined(number_parts_, last);
    if (std::isinf(value)) return fail(ec, JsonErrorKind::syntax, "number out of range");
    return scalar({Scalar::Type::real, text}, ec);
  }
  bool on_bool(bool value, error_code& ec) {
    return scalar({Scalar::Type::boolean, {}, 0, value}, ec);
  }
  bool on_null(error_code& ec) { return scalar({Scalar::Type::null}, ec); }

  bool on_comment_part(json::string_view, error_code&) { return true; }
  bool on_comment(json::string_view, error_code&) { return true; }

 private:
  // The whole of a string, key or number given in parts and a last piece.
  std::string_view joined(std::string& parts, json::string_view last) {
    if (parts.empty()) return {last.data(), last.size()};
    parts.append(last.data(), last.size());
    joined_.swap(parts);
    parts.clear();
    return joined_;
  }

  bool fail(error_code& ec, JsonErrorKind kind, std::string message) {
    stop_ = Stop{kind, std::move(message)};
    ec = json::error::test_failure;
    return false;
  }
  bool fail_shape(error_code& ec, std::string message) {
    return fail(ec, JsonErrorKind::shape, std::move(message));
  }
  bool at_bracket(bool ok) {
    if (!ok) stop_->at_bracket = true;
    return ok;
  }

  // Keys.

  bool key(Skipped, std::string_view, error_code&) { return true; }
  bool key(Document, std::string_view, error_code&) { return true; }  // never an open object
  template <RecordMap Map>
  bool key(Map*, std::string_view name, error_code&) {
    map_key_.assign(name);
    return true;
  }
  template <FieldRecord Record>
  bool key(Record*, std::string_view name, error_code& ec) {
    Frame& frame = frames_.back();
    frame.pending_field = ReadFields<Record>::named(name);
    if (frame.pending_field == k_unknown_field) return true;
    if (frame.given[frame.pending_field]) {
      return fail_shape(ec, "duplicate field `" + std::string(name) + "`");
    }
    frame.given.set(frame.pending_field);
    return true;
  }

  // Values that are not containers.

  bool scalar(const Scalar& value, error_code& ec) {
    after_key_ = false;
    return visit_target([&](auto target) { return scalar_into(target, value, ec); },
                        frames_.back().target);
  }

  bool scalar_into(Skipped, const Scalar&, error_code&) { return true; }
  bool scalar_into(Document, const Scalar& value, error_code& ec) {
    return fail_shape(ec, unfit_message<AccountMap>(value));
  }
  template <RecordMap Map>
  bool scalar_into(Map*, const Scalar& value, error_code& ec) {
    return fail_shape(ec, unfit_message<typename Map::mapped_type>(value));
  }
  template <FieldRecord Record>
  bool scalar_into(Record* record, const Scalar& value, error_code& ec) {
    Frame& frame = frames_.back();
    if (array_is_full<Record>(frame)) return fail_too_long(frame, ec);
    const std::size_t field = next_field<Record>(frame);
    if (field == k_unknown_field) return true;
    bool stored = false;
    visit_field<Record>(field, [&](const auto& f) { stored = store(record->*f.member, value); });
    if (!stored) return fail_unfit<Record>(field, value, ec);
    if (frame.is_array) ++frame.elements;
    return true;
  }

  template <FieldRecord Record>
  bool fail_unfit(std::size_t field, const Scalar& value, error_code& ec) {
    std::string message;
    visit_field<Record>(field, [&](const auto& f) {
      message = unfit_message<typename std::remove_cvref_t<decltype(f)>::value_type>(value);
    });
    return fail_shape(ec, std::move(message));
  }

  // Objects and arrays.

  bool begin_container(bool is_array, error_code& ec) {
    after_key_ = false;
    if (frames_.size() >= k_max_depth) {
      return fail(ec, JsonErrorKind::syntax, "recursion limit exceeded");
    }
    return visit_target([&](auto target) { return begin_in(target, is_array, ec); },
                        frames_.back().target);
  }

  bool begin_in(Skipped, bool is_array, error_code&) {
    frames_.emplace_back(Skipped{}, is_array);
    return true;
  }
  bool begin_in(Document document, bool is_array, error_code& ec) {
    return begin_value(*document.accounts, is_array, ec);
  }
  // A record under the last key, started afresh: a key given twice keeps its later value.
  template <RecordMap Map>
  bool begin_in(Map* map, bool is_array, error_code&) {
    auto& record = (*map)[map_key_];
    record = typename Map::mapped_type{};
    frames_.emplace_back(&record, is_array);
    return true;
  }
  template <FieldRecord Record>
  bool begin_in(Record* record, bool is_array, error_code& ec) {
    Frame& frame = frames_.back();
    if (array_is_full<Record>(frame)) return fail_too_long(frame, ec);
    const std::size_t field = next_field<Record>(frame);
    if (field == k_unknown_field) return begin_in(Skipped{}, is_array, ec);
    if (frame.is_array) ++frame.elements;
    bool begun = false;
    visit_field<Record>(
        field, [&](const auto& f) { begun = begin_value(record->*f.member, is_array, ec); });
    return begun;
  }

  // An object or array as the value of a member or of the whole text: only a map fits, and
  // only as an object.
  template <RecordMap Map>
  bool begin_value(Map& map, bool is_array, error_code& ec) {
    if (is_array) return fail_shape(ec, type_error("sequence", std::type_identity<Map>()));
    frames_.emplace_back(&map, false);
    return true;
  }
  template <class Value>
  bool begin_value(Value&, bool is_array, error_code& ec) {
    return fail_shape(ec, type_error(is_array ? "sequence" : "map", std::type_identity<Value>()));
  }

  bool end_container(error_code& ec) {
    after_key_ = false;
    const Frame frame = frames_.back();
    frames_.pop_back();
    return visit_target([&](auto target) { return end_of(target, frame, ec); }, frame.target);
  }

  template <class Other>
  bool end_of(Other, const Frame&, error_code&) {
    return true;
  }
  template <FieldRecord Record>
  bool end_of(Record*, const Frame& frame, error_code& ec) {
    return frame.is_array ? check_length<Record>(frame, ec) : check_required<Record>(frame, ec);
  }

  // Records in their object and array forms.

  // The table index of the member the record's next value goes into; k_unknown_field for a
  // value that is skipped.
  template <FieldRecord Record>
  static std::size_t next_field(const Frame& frame) {
    if (!frame.is_array) return frame.pending_field;
    return ReadFields<Record>::table_index[frame.elements];
  }

  template <FieldRecord Record>
  static bool array_is_full(const Frame& frame) {
    return frame.is_array && frame.elements >= ReadFields<Record>::count;
  }

  bool fail_too_long(const Frame& frame, error_code& ec) {
    return fail_shape(ec, "invalid length " + std::to_string(frame.elements + 1) +
                              ", expected fewer elements in array");
  }

  // An array form may end before members that may be left out, and only before those.
  template <FieldRecord Record>
  bool check_length(const Frame& frame, error_code& ec) {
    using Read = ReadFields<Record>;
    for (std::size_t i = frame.elements; i < Read::count; ++i) {
      if (Read::headings[Read::table_index[i]].use != FieldUse::required) continue;
      const std::string plural = Read::count == 1 ? " element" : " elements";
      return fail_shape(ec, "invalid length " + std::to_string(frame.elements) +
                                ", expected struct " + std::string(RecordFields<Record>::name) +
                                " with " + std::to_string(Read::count) + plural);
    }
    return true;
  }

  // The first required member not given, in table order, is reported.
  template <FieldRecord Record>
  bool check_required(const Frame& frame, error_code& ec) {
    for (std::size_t i : ReadFields<Record>::table_index) {
      const FieldHeading& heading = ReadFields<Record>::headings[i];
      if (heading.use == FieldUse::required && !frame.given[i]) {
        return fail_shape(ec, "missing field `" + std::string(heading.name) + "`");
      }
    }
    return true;
  }

  AccountMap accounts_;
  std::vector<Frame> frames_;  // the first one stands for the whole text
  std::optional<Stop> stop_;
  bool after_key_ = false;  // the last token was a key: its colon and value are due
  std::string text_parts_;  // parts of a string or key split across buffers
  std::string number_parts_;
  std::string joined_;   // a string, key or number joined from its parts
  std::string map_key_;  // the last key of a map
};

std::size_t last_significant(std::string_view text, std::size_t offset) {
  while (offset > 0) {
    char c = text[offset - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return offset - 1;
    --offset;
  }
  return std::string_view::npos;
}

// Whether `offset` lies inside a string literal. Scans from the start, so it is only
// used once reading has already failed.
bool inside_string(std::string_view text, std::size_t offset) {
  bool inside = false;
  for (std::size_t i = 0; i < offset; ++i) {
    if (!inside) {
      inside = text[i] == '"';
    } else if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      inside = false;
    }
  }
  return inside;
}

std::string eof_message(Container container, bool in_string, char before) {
  if (in_string) return "EOF while parsing a string";
  if (container == Container::none || before == ':' || before == ',') {
    return "EOF while parsing a value";
  }
  return container == Container::object ? "EOF while parsing an object"
                                        : "EOF while parsing a list";
}

std::string string_message(std::string_view text, std::size_t offset) {
  unsigned char c = offset < text.size() ? static_cast<unsigned char>(text[offset]) : 0;
  if (c < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (c == '\\' || (offset > 0 && text[offset - 1] == '\\')) return "invalid escape";
  return "invalid unicode code point";
}

// A message in the reader's own words for a stop inside the JSON text itself.
std::string syntax_message(const AccountMapBuilder& builder, error_code ec, std::string_view text,
                           std::size_t offset) {
  if (ec == json::error::extra_data) return "trailing characters";
  if (ec == json::error::too_deep) return "recursion limit exceeded";
  if (ec == json::error::exponent_overflow) return "number out of range";
  if (ec == json::error::illegal_leading_surrogate ||
      ec == json::error::illegal_trailing_surrogate || ec == json::error::expected_utf16_escape) {
    return "lone leading surrogate in hex escape";
  }
  if (ec == json::error::expected_hex_digit) return "invalid escape";
  std::size_t prev = last_significant(text, offset);
  char before = prev == std::string_view::npos ? '\0' : text[prev];
  bool in_string = inside_string(text, offset);
  const Container container = builder.innermost_container();
  if (ec == json::error::incomplete) return eof_message(container, in_string, before);
  if (in_string) return string_message(text, offset);
  if (before == '-' || before == '+' || before == '.' || before == 'e' || before == 'E') {
    return "invalid number";
  }
  if (container == Container::none) return "expected value";
  bool in_object = container == Container::object;
  if (in_object && (before == '{' || before == ',')) return "key must be a string";
  if (before == ':' || before == ',' || before == '[') return "expected value";
  if (in_object && builder.after_key()) return "expected `:`";
  return in_object ? "expected `,` or `}`" : "expected `,` or `]`";
}

JsonError error_at(JsonErrorKind kind, std::string message, std::string_view text,
                   std::size_t offset, bool at_character) {
  offset = std::min(offset, text.size());
  std::string_view read = text.substr(0, offset);
  std::size_t line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  std::size_t newline = read.rfind('\n');
  std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
  std::size_t column = offset - line_start + (at_character && offset < text.size() ? 1 : 0);
  return {kind, std::move(message), line, column};
}

Result<AccountMap, JsonError> parse(std::string_view text, ReadMode mode) {
  json::parse_options options;
  options.max_depth = k_max_depth + 1;  // the builder reports depth itself, with its own words
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  json::basic_parser<AccountMapBuilder> parser(options, mode);
  error_code ec;
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  AccountMapBuilder& builder = parser.handler();
  if (!ec) {
    std::size_t rest = text.find_first_not_of(" \t\n\r", consumed);
    if (rest == std::string_view::npos) return builder.take_accounts();
    return error_at(JsonErrorKind::syntax, "trailing characters", text, rest, true);
  }
  if (const std::optional<Stop>& stop = builder.stop()) {
    // An error about a container is reported at its bracket.
    bool at_bracket = stop->kind == JsonErrorKind::shape && stop->at_bracket &&
                      consumed < text.size() &&
                      std::string_view("{}[]").find(text[consumed]) != std::string_view::npos;
    return error_at(stop->kind, stop->message, text, consumed, at_bracket);
  }
  return error_at(JsonErrorKind::syntax, syntax_message(builder, ec, text, consumed), text,
                  consumed, true);
}

// Boost.JSON checks UTF-8 inside strings only and reports a bad sequence as any other fault
// of syntax, so a failed reading looks at the bytes once more. A text read whole needs no
// second look: outside its strings it can only be ASCII.
JsonError with_utf8_kind(JsonError error, std::string_view text) {
  if (!is_valid_utf8(text)) error.kind = JsonErrorKind::invalid_utf8;
  return error;
}

}  // namespace

std::string JsonError::describe() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<AccountMap, JsonError> read_account_map(std::string_view text) {
  auto records = parse(text, ReadMode::records);
  if (records) return records;
  if (records.error().kind != JsonErrorKind::shape) return with_utf8_kind(records.error(), text);
  // The message and position are always those of the first error in the text, but a
  // shape error counts as one only in well-formed JSON: with a fault of the text anywhere
  // after it, the text is no JSON at all. Boost.JSON's parser cannot go on once the
  // builder has stopped it, and its events carry no position, so the shape error's
  // position is known only by stopping there; the rest of the text is checked by a second
  // reading that skips every value.
  if (!parse(text, ReadMode::text_only)) {
    JsonError first = records.error();
    first.kind = JsonErrorKind::syntax;
    return with_utf8_kind(std::move(first), text);
  }
  return records;
}

}  // namespace bidwatch
