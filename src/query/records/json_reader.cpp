/*
 * Turns JSON text into an AccountMap in one pass, without building a document tree. The Boost.JSON
 * push parser calls Handler for the tokens it meets; the handler keeps a stack of Frames, and the
 * innermost one decides which Slot the next value fills, so values go straight into the records. A
 * value of the wrong shape stops the parse through shape_error, excess depth or an infinite number
 * through syntax_error; other faults arrive as the parser's own codes, which syntax_message puts
 * into words from the position reached. After a shape error the text is parsed once more with all
 * values skipped.
 */
#include "query/records/json_reader.hpp"

#include <algorithm>
#include <array>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "query/base/nearest_float.hpp"

namespace bidwatch {
namespace {

namespace json = boost::json;
using json::error_code;
using json::string_view;

// Objects and arrays may nest 127 deep; the 128th level, the top-level object counting as
// the first, is an error.
constexpr std::size_t k_max_depth = 128;

// What the next value must be, decided by the innermost open container.
enum class Slot : std::uint8_t {
  account_map,
  account,
  query_map,
  query,
  auction_map,
  auction,
  price,
  desc,
  gcal,
  thumb,
  remaining,
  url,
  timestamp,
  is_price_final,
  // Any value is accepted here, parsed and not stored.
  skip,
};

// Members of each record in declaration order; `avg_price` is never read.
constexpr std::array<std::string_view, 8> k_auction_fields = {
    "price", "desc", "gcal", "thumb", "remaining", "url", "timestamp", "is_price_final"};
// Parallel to k_auction_fields: the index found for a name picks the slot here, and the array form
// of an auction takes its elements in this order, so both lists must change together. Frame::seen
// has one bit for each of the eight members and no room for a ninth.
constexpr std::array<Slot, 8> k_auction_slots = {Slot::price,     Slot::desc,          Slot::gcal,
                                                 Slot::thumb,     Slot::remaining,     Slot::url,
                                                 Slot::timestamp, Slot::is_price_final};

enum class Kind : std::uint8_t {
  account_map,
  query_map,
  auction_map,
  account,
  query,
  auction,
  skip
};

// One open object or array and what it is being read into.
struct Frame {
  Kind kind;
  bool is_array;
  void* target;               // the map or record being filled; null for skipped values
  Slot pending = Slot::skip;  // slot of the member whose key came last
  std::uint8_t seen = 0;      // bit i: member i of the record was given
  std::uint8_t count = 0;     // values read so far in a record's array form
};

std::string_view record_name(Kind kind) {
  switch (kind) {
    case Kind::account:
      return "struct Account";
    case Kind::query:
      return "struct Query";
    default:
      return "struct Auction";
  }
}

// Names the wanted type for error messages. The default serves the text slots; skip does not get
// this far, because both callers deal with it first.
std::string_view expected_for(Slot slot) {
  switch (slot) {
    case Slot::account_map:
    case Slot::query_map:
    case Slot::auction_map:
      return "a map";
    case Slot::account:
      return "struct Account";
    case Slot::query:
      return "struct Query";
    case Slot::auction:
      return "struct Auction";
    case Slot::price:
      return "f32";
    case Slot::remaining:
    case Slot::timestamp:
      return "i64";
    case Slot::is_price_final:
      return "a boolean";
    default:
      return "a string";
  }
}

// Both 1.5 and a whole number too long for 64 bits reach on_double; this tells them apart.
bool has_fraction_or_exponent(std::string_view number) {
  return number.find_first_of(".eE") != std::string_view::npos;
}

class Handler {
 public:
  // The parser requires these limits of its handler; the largest possible value leaves sizes
  // unrestricted in practice.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  AccountMap result;
  // At most one of the two is set, right before the parse is stopped; parse() looks at them to
  // tell the handler's own errors from the parser's.
  std::optional<std::string> shape_error;
  std::optional<std::string> syntax_error;
  std::vector<char> containers;  // '{' or '[' for every open container
  bool in_string = false;
  bool after_key = false;          // the last token was a key: its colon and value are due
  bool failed_at_bracket = false;  // the error concerns the container opened or closed last
  bool validate_only = false;      // every value is skipped: only faults of the text count

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  // Both flags describe the latest token, so the callbacks for values and brackets clear them
  // before anything can fail. For brackets, begin_container and end_container then set
  // failed_at_bracket again.
  bool on_object_begin(error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    containers.push_back('{');
    return begin_container(false, ec);
  }
  bool on_array_begin(error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    containers.push_back('[');
    return begin_container(true, ec);
  }
  bool on_object_end(std::size_t, error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    containers.pop_back();
    return end_container(ec);
  }
  bool on_array_end(std::size_t, error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    containers.pop_back();
    return end_container(ec);
  }

  // The parser may deliver a string in several parts, for instance around escapes. They gather in
  // buffer_ until on_key or on_string brings the last one.
  bool on_key_part(string_view s, std::size_t, error_code&) {
    in_string = true;
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code& ec) {
    in_string = false;
    after_key = true;
    std::string_view key = take_text(s);
    Frame& top = frames_.back();
    // Names inside a skipped container are not looked at, so repeated ones pass there.
    if (top.kind == Kind::skip) return true;
    if (top.kind == Kind::account_map || top.kind == Kind::query_map ||
        top.kind == Kind::auction_map) {
      // Copied because the view may point into scratch_ or the input, while the map entry is
      // created only when the value begins.
      key_.assign(key);
      return true;
    }
    return member_key(top, key, ec);
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    in_string = true;
    buffer_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    in_string = false;
    std::string_view text = take_text(s);
    // string_field has already counted the value as read, so no consume() follows.
    std::string* field = string_field();
    if (field != nullptr) {
      field->assign(text);
      return true;
    }
    // The description is built only if an error needs it; a skipped string costs no copy.
    return value_scalar(ec, [&] { return "string \"" + std::string(text) + "\""; });
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t i, string_view s, error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    std::string_view text = take_number(s);
    Slot slot = current_slot();
    if (slot == Slot::remaining || slot == Slot::timestamp) {
      integer_field() = i;
      return consume();
    }
    if (slot == Slot::price) return read_price(text, ec);
    return value_scalar(ec, [&] { return "integer `" + std::string(text) + "`"; });
  }
  // Called for whole numbers above the int64 range that still fit 64 bits, such as
  // 9223372036854775808, one more than the largest i64. The two integer members therefore always
  // refuse them.
  bool on_uint64(std::uint64_t, string_view s, error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    std::string_view text = take_number(s);
    Slot slot = current_slot();
    if (slot == Slot::remaining || slot == Slot::timestamp) {
      return fail_shape(ec, "invalid value: integer `" + std::string(text) + "`, expected i64");
    }
    if (slot == Slot::price) return read_price(text, ec);
    return value_scalar(ec, [&] { return "integer `" + std::string(text) + "`"; });
  }
  bool on_double(double d, string_view s, error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    std::string_view text = take_number(s);
    // Infinity means that the number is too large for a double. It counts as a fault of the text
    // even in a skipped value, because the slot is looked at only afterwards.
    if (std::isinf(d)) return fail_syntax(ec, "number out of range");
    Slot slot = current_slot();
    if (slot == Slot::price) return read_price(text, ec);
    // For these members 99999999999999999999 is reported as an integer outside i64, while 1.5 goes
    // on to the type error for a floating point value.
    if ((slot == Slot::remaining || slot == Slot::timestamp) && !has_fraction_or_exponent(text)) {
      return fail_shape(ec, "invalid value: integer `" + std::string(text) + "`, expected i64");
    }
    return value_scalar(ec, [&] { return "floating point `" + std::string(text) + "`"; });
  }
  bool on_bool(bool b, error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    if (current_slot() == Slot::is_price_final) {
      // The slot is_price_final comes up only inside an auction's frame, which is what makes this
      // cast valid.
      static_cast<Auction*>(frames_.back().target)->is_price_final = b;
      return consume();
    }
    return value_scalar(ec, [&] { return std::string(b ? "boolean `true`" : "boolean `false`"); });
  }
  // No member takes null, so it is a type error everywhere except in a skipped place.
  bool on_null(error_code& ec) {
    after_key = false;
    failed_at_bracket = false;
    return value_scalar(ec, [] { return std::string("null"); });
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  std::vector<Frame> frames_;
  std::string buffer_;  // pieces of a string or key split across buffers
  std::string number_;  // pieces of a number's text
  std::string key_;     // the last map key

  // Returns the whole text, joining the last part to earlier ones if there are any. Text in one
  // piece is viewed where it lies. Joined text moves to scratch_, which leaves buffer_ empty for
  // the next string; the view then holds until the next joined string, key or number.
  std::string_view take_text(string_view last) {
    if (buffer_.empty()) return {last.data(), last.size()};
    buffer_.append(last.data(), last.size());
    scratch_.swap(buffer_);
    buffer_.clear();
    return scratch_;
  }
  std::string_view take_number(string_view last) {
    if (number_.empty()) return {last.data(), last.size()};
    number_.append(last.data(), last.size());
    scratch_.swap(number_);
    number_.clear();
    return scratch_;
  }
  std::string scratch_;

  bool fail_shape(error_code& ec, std::string message) {
    shape_error = std::move(message);
    // The parser needs an error code to go with a false return. This one carries no meaning of its
    // own, since the message says what happened.
    ec = json::error::test_failure;
    return false;
  }
  bool fail_syntax(error_code& ec, std::string message) {
    syntax_error = std::move(message);
    ec = json::error::test_failure;
    return false;
  }

  // The slot the next value goes into.
  Slot current_slot() const {
    // With nothing open, the next value is the document itself. When only the text is checked,
    // skip starts here and passes on to everything nested.
    if (frames_.empty()) return validate_only ? Slot::skip : Slot::account_map;
    const Frame& top = frames_.back();
    switch (top.kind) {
      case Kind::account_map:
        return Slot::account;
      case Kind::query_map:
        return Slot::query;
      case Kind::auction_map:
        return Slot::auction;
      case Kind::skip:
        return Slot::skip;
      default:
        break;
    }
    // In an object the last key has set the slot. In an array the number of values already read
    // decides: with count at 5, the sixth element of an auction is its url.
    if (!top.is_array) return top.pending;
    switch (top.kind) {
      case Kind::account:
        return top.count == 0 ? Slot::query_map : Slot::skip;
      case Kind::query:
        return top.count == 0 ? Slot::auction_map : Slot::skip;
      default:
        // Skip after the last member marks a surplus element, which array_overflow() tells from a
        // value that may really be ignored.
        return top.count < 8 ? k_auction_slots[top.count] : Slot::skip;
    }
  }

  // A scalar value arrived that no typed member takes: skipped, or a type error.
  template <class Describe>
  bool value_scalar(error_code& ec, Describe describe) {
    Slot slot = current_slot();
    if (slot == Slot::skip && !array_overflow()) return true;
    if (array_overflow()) return fail_length(ec);
    return fail_shape(
        ec, "invalid type: " + describe() + ", expected " + std::string(expected_for(slot)));
  }

  // True when a record's array form is already full: one value for an account or query, eight for
  // an auction. Unlike an unknown member of an object, a further element is an error.
  bool array_overflow() const {
    if (frames_.empty()) return false;
    const Frame& top = frames_.back();
    if (!top.is_array || top.kind == Kind::skip) return false;
    switch (top.kind) {
      case Kind::account:
      case Kind::query:
        return top.count >= 1;
      case Kind::auction:
        return top.count >= 8;
      default:
        return false;
    }
  }

  bool fail_length(error_code& ec) {
    const Frame& top = frames_.back();
    // The surplus element is included: a ninth value in an auction's array gives "invalid length
    // 9".
    return fail_shape(ec, "invalid length " + std::to_string(top.count + 1) +
                              ", expected fewer elements in array");
  }

  // Marks the value of the current slot as read.
  bool consume() {
    if (frames_.empty()) return true;
    Frame& top = frames_.back();
    // Only arrays of records are counted. Overflow is caught before a value past the last member
    // gets here, so count stays at eight or less; a long skipped array does not touch it.
    if (top.is_array && top.kind != Kind::skip) ++top.count;
    return true;
  }

  // The text member the next value goes into, marked as read; null for other slots.
  std::string* string_field() {
    std::string Auction::*member = nullptr;
    switch (current_slot()) {
      case Slot::desc:
        member = &Auction::desc;
        break;
      case Slot::gcal:
        member = &Auction::gcal;
        break;
      case Slot::thumb:
        member = &Auction::thumb;
        break;
      case Slot::url:
        member = &Auction::url;
        break;
      default:
        return nullptr;
    }
    auto* auction = static_cast<Auction*>(frames_.back().target);
    // Must come after the member is chosen, because in an array it moves current_slot() on to the
    // next one.
    consume();
    return &(auction->*member);
  }

  // Callers have checked that the slot is one of the two integer members. Call it before
  // consume(), which in an array would change the slot.
  std::int64_t& integer_field() {
    auto* a = static_cast<Auction*>(frames_.back().target);
    return current_slot() == Slot::remaining ? a->remaining : a->timestamp;
  }

  // Works from the number's text, because going through a double first could round twice. If
  // nearest_float gives no value, the price stays untouched and the parse stops with a shape
  // error.
  bool read_price(std::string_view text, error_code& ec) {
    std::optional<float> value = nearest_float(text);
    if (!value) {
      return fail_shape(
          ec, "invalid value: floating point `" + std::string(text) + "`, expected a finite f32");
    }
    static_cast<Auction*>(frames_.back().target)->price = *value;
    return consume();
  }

  // Sets the slot for the value that follows this key. An unknown name is accepted and its value
  // skipped. A known name given twice is an error, whereas a repeated key in a map replaces the
  // earlier entry.
  bool member_key(Frame& top, std::string_view key, error_code& ec) {
    int index = -1;
    switch (top.kind) {
      case Kind::account:
        if (key == "queries") index = 0;
        top.pending = index == 0 ? Slot::query_map : Slot::skip;
        break;
      case Kind::query:
        if (key == "auctions") index = 0;
        top.pending = index == 0 ? Slot::auction_map : Slot::skip;
        break;
      default: {
        auto it = std::find(k_auction_fields.begin(), k_auction_fields.end(), key);
        if (it != k_auction_fields.end()) index = static_cast<int>(it - k_auction_fields.begin());
        top.pending = index >= 0 ? k_auction_slots[static_cast<std::size_t>(index)] : Slot::skip;
        break;
      }
    }
    if (index < 0) return true;
    // The bit is the member's index: "url" is number 5 and uses 0x20. Accounts and queries use bit
    // 0 alone.
    if (top.seen & (1u << index)) {
      return fail_shape(ec, "duplicate field `" + std::string(key) + "`");
    }
    top.seen |= static_cast<std::uint8_t>(1u << index);
    return true;
  }

  // The record under the last key of the map being read, started afresh: a key given twice
  // keeps only its later value.
  template <class Map>
  typename Map::mapped_type* fresh_entry(const Frame& map_frame) {
    auto& entry = (*static_cast<Map*>(map_frame.target))[key_];
    entry = typename Map::mapped_type{};
    // The pointer stays good while the entry is being read, since nothing is added to its map
    // until the entry's own frame has been popped.
    return &entry;
  }

  bool begin_container(bool is_array, error_code& ec) {
    // Set before the checks, so that an error raised here is placed at the opening bracket.
    failed_at_bracket = true;
    // The new container is not in frames_ yet: with 127 open, 127 + 1 reaches the limit and the
    // 128th is refused. Skipped containers count too.
    if (frames_.size() + 1 >= k_max_depth) return fail_syntax(ec, "recursion limit exceeded");
    // Has to precede the test for skip, as a surplus element also has that slot and would
    // otherwise be ignored.
    if (array_overflow()) return fail_length(ec);
    Slot slot = current_slot();
    Frame* parent = frames_.empty() ? nullptr : &frames_.back();
    if (slot == Slot::skip) {
      // Without a target: every value below this frame is skipped as well.
      frames_.push_back({Kind::skip, is_array, nullptr});
      return true;
    }
    bool wants_map =
        slot == Slot::account_map || slot == Slot::query_map || slot == Slot::auction_map;
    bool wants_record = slot == Slot::account || slot == Slot::query || slot == Slot::auction;
    // A map must be an object. A record may be an object or an array of its members in order.
    if (!(wants_map && !is_array) && !wants_record) {
      return fail_shape(ec, std::string("invalid type: ") + (is_array ? "sequence" : "map") +
                                ", expected " + std::string(expected_for(slot)));
    }
    // From here on parent is null only for account_map, the one typed slot that exists with no
    // container open; the other cases may dereference it.
    void* target = nullptr;
    Kind kind = Kind::skip;
    switch (slot) {
      case Slot::account_map:
        target = &result;
        kind = Kind::account_map;
        break;
      case Slot::query_map: {
        auto& account = *static_cast<Account*>(parent->target);
        target = &account.queries;
        kind = Kind::query_map;
        break;
      }
      case Slot::auction_map: {
        auto& query = *static_cast<Query*>(parent->target);
        target = &query.auctions;
        kind = Kind::auction_map;
        break;
      }
      case Slot::account:
        target = fresh_entry<AccountMap>(*parent);
        kind = Kind::account;
        break;
      case Slot::query:
        target = fresh_entry<QueryMap>(*parent);
        kind = Kind::query;
        break;
      default:
        target = fresh_entry<AuctionMap>(*parent);
        kind = Kind::auction;
        break;
    }
    // Counts the new value in its parent, so it must run while the parent is still the innermost
    // frame. The push after it may move the frames and leave parent dangling.
    if (parent != nullptr) consume();
    frames_.push_back({kind, is_array, target});
    return true;
  }

  bool end_container(error_code& ec) {
    failed_at_bracket = true;
    // A copy, because the checks run after the frame has been popped.
    Frame top = frames_.back();
    frames_.pop_back();
    if (top.kind == Kind::skip) return true;
    if (top.is_array) return check_array_length(top, ec);
    return check_required(top, ec);
  }

  // Surplus elements were refused on arrival, so only too few are left to find. Three values for
  // an auction give "invalid length 3, expected struct Auction with 8 elements". An empty array is
  // fine for a query, just as its object form may leave out "auctions".
  bool check_array_length(const Frame& top, error_code& ec) {
    std::size_t wanted = top.kind == Kind::account ? 1 : top.kind == Kind::auction ? 8 : 0;
    if (top.count >= wanted) return true;
    std::string plural = wanted == 1 ? " element" : " elements";
    return fail_shape(ec, "invalid length " + std::to_string(top.count) + ", expected " +
                              std::string(record_name(top.kind)) + " with " +
                              std::to_string(wanted) + plural);
  }

  // Reports the first missing member in declaration order. Maps and queries require none and pass;
  // a query without "auctions" keeps the empty map it started with.
  bool check_required(const Frame& top, error_code& ec) {
    if (top.kind == Kind::account && !(top.seen & 1u)) {
      return fail_shape(ec, "missing field `queries`");
    }
    if (top.kind != Kind::auction) return true;
    for (std::size_t i = 0; i < k_auction_fields.size(); ++i) {
      if (!(top.seen & (1u << i))) {
        return fail_shape(ec, "missing field `" + std::string(k_auction_fields[i]) + "`");
      }
    }
    return true;
  }
};

// Index of the last character before `offset` that is not JSON white space, or npos if there is
// none. It shows which token came before the point where reading stopped.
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
      // Steps over the escaped character, so that an escaped quote does not end the literal.
      ++i;
    } else if (text[i] == '"') {
      inside = false;
    }
  }
  return inside;
}

std::string eof_message(const Handler& h, bool in_string, char before) {
  if (in_string) return "EOF while parsing a string";
  // After a colon or comma the message speaks of a value, whichever container is open; only
  // otherwise does the kind of container matter.
  if (h.containers.empty() || before == ':' || before == ',') return "EOF while parsing a value";
  return h.containers.back() == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
}

// Judges by the byte at the stop and the one before it. Whatever is neither a control character
// nor next to a backslash is put down to bad UTF-8, which the parser is told to refuse.
std::string string_message(std::string_view text, std::size_t offset) {
  unsigned char c = offset < text.size() ? static_cast<unsigned char>(text[offset]) : 0;
  if (c < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
  if (c == '\\' || (offset > 0 && text[offset - 1] == '\\')) return "invalid escape";
  return "invalid unicode code point";
}

// A message in the reader's own words for a stop inside the JSON text itself.
std::string syntax_message(const Handler& h, error_code ec, std::string_view text,
                           std::size_t offset) {
  // Codes that already name the fault come first; for the rest the surroundings of the stop
  // decide.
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
  if (ec == json::error::incomplete) return eof_message(h, in_string, before);
  if (in_string) return string_message(text, offset);
  if (before == '-' || before == '+' || before == '.' || before == 'e' || before == 'E') {
    return "invalid number";
  }
  if (h.containers.empty()) return "expected value";
  bool in_object = h.containers.back() == '{';
  // Must precede the next test: after a comma an object needs a key, but an array needs a value.
  if (in_object && (before == '{' || before == ',')) return "key must be a string";
  if (before == ':' || before == ',' || before == '[') return "expected value";
  // In `{"a" 1` the key was the last token, so the colon is missing; in `{"a":1 2` a value has
  // cleared after_key, so a comma or brace is.
  if (in_object && h.after_key) return "expected `:`";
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

}  // namespace

std::string JsonError::describe() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// Runs the parser over the whole text once. With validate_only the map in a successful result is
// empty, as nothing was stored.
static Result<AccountMap, JsonError> parse(std::string_view text, bool validate_only) {
  json::parse_options options;
  options.max_depth = k_max_depth + 1;  // our handler reports depth itself, with its own words
  options.allow_comments = false;
  options.allow_trailing_commas = false;
  options.allow_invalid_utf8 = false;
  json::basic_parser<Handler> parser(options);
  parser.handler().validate_only = validate_only;
  error_code ec;
  // The first argument says that no more text will follow, so input that breaks off is an error
  // instead of a wait for the next piece.
  std::size_t consumed = parser.write_some(false, text.data(), text.size(), ec);
  Handler& h = parser.handler();
  if (!ec) {
    // write_some stops after one complete value and leaves the rest alone, so anything but white
    // space behind it has to be found here.
    std::size_t rest = text.find_first_not_of(" \t\n\r", consumed);
    if (rest == std::string_view::npos) return std::move(h.result);
    return error_at(JsonErrorKind::syntax, "trailing characters", text, rest, true);
  }
  if (h.shape_error) {
    // An error about a container is reported at its bracket.
    bool at_bracket = h.failed_at_bracket && consumed < text.size() &&
                      std::string_view("{}[]").find(text[consumed]) != std::string_view::npos;
    return error_at(JsonErrorKind::shape, std::move(*h.shape_error), text, consumed, at_bracket);
  }
  if (h.syntax_error) {
    return error_at(JsonErrorKind::syntax, std::move(*h.syntax_error), text, consumed, false);
  }
  return error_at(JsonErrorKind::syntax, syntax_message(h, ec, text, consumed), text, consumed,
                  true);
}

// Only input with a shape error pays for a second pass. With `{"a": 5,` the first pass stops at
// the 5, which is no account; the second gets to the end and reports the missing remainder
// instead.
Result<AccountMap, JsonError> read_account_map(std::string_view text) {
  auto result = parse(text, false);
  if (result || result.error().kind != JsonErrorKind::shape) return result;
  // Text that is not JSON at all is reported as such, even where a value of the wrong
  // shape comes before its fault.
  auto text_check = parse(text, true);
  // A successful check holds just an empty map and must not be returned; the shape error from the
  // first pass is the answer then.
  if (!text_check) return text_check;
  return result;
}

}  // namespace bidwatch
