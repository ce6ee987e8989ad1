/*
 * Turns the nested account, query and auction records into JSON text, appended to one output
 * string. The `write` overloads recurse from accounts through queries down to auctions, while
 * `write_map` handles the keyed levels. The begin, open and end calls share `depth_` and `first_`,
 * which decide indentation and commas, so begin and end must pair up and a value must directly
 * follow its opened key. Strings, floats and integers go through the append functions, which know
 * nothing of layout.
 */
#include "query/records/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace bidwatch {
namespace {

constexpr char k_hex[] = "0123456789abcdef";

constexpr auto k_needs_escape = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < 0x20; ++c) table[c] = true;
  table['"'] = table['\\'] = true;
  return table;
}();

bool needs_escape(unsigned char c) { return k_needs_escape[c]; }

// Whether any byte of `word` may be below 0x20, '"' or '\\' (false positives allowed).
bool word_may_need_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  auto has_zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  return (below_space | has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\'))) !=
         0;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      char code[] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xf]};
      out.append(code, sizeof code);
    }
  }
}

template <class Int>
void append_integer(std::string& out, Int value) {
  // A signed 64-bit value needs at most 20 characters, sign included.
  char buffer[24];
  auto [end, err] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

}  // namespace

// Bytes from `run` up to `i` are clean but not yet copied, so long stretches go out in one append.
// For ab"c the loop copies ab, adds the escape and sets `run` to 3; the last append copies c.
void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the stretch that needs no escape
  std::size_t i = 0;
  while (i < size) {
    // Eight bytes at a time while none of them needs an escape: descriptions are long.
    if (i + 8 <= size) {
      std::uint64_t word;
      // memcpy allows a read at any alignment.
      std::memcpy(&word, data + i, 8);
      if (!word_may_need_escape(word)) {
        i += 8;
        continue;
      }
    }
    // Covers either a flagged word or a tail shorter than eight bytes, after which the quick path
    // is tried again.
    std::size_t end = std::min(size, i + 8);
    for (; i < end; ++i) {
      auto c = static_cast<unsigned char>(data[i]);
      if (!needs_escape(c)) continue;
      out.append(data + run, i - run);
      append_escape(out, c);
      run = i + 1;
    }
  }
  out.append(data + run, size - run);
  out += '"';
}

void append_json_float(std::string& out, float value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // Without a format argument to_chars picks the shorter notation that reads back exactly, so
  // 100000 becomes 1e+05 and, having an exponent, gets no added fraction.
  auto [end, err] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  // A whole value keeps a fraction so that it reads as a float: 350.0, never 350.
  if (text.find_first_of(".en") == std::string_view::npos) out += ".0";
}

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

// Depth drops before the line break so that the brace lines up with the line that opened the map.
// An empty map still has `first_` set and closes as {} with no break inside.
void JsonWriter::end_map() {
  --depth_;
  if (!first_) newline();
  out_ += '}';
  first_ = false;  // the enclosing object has at least this member
}

// In the indented layout, a second key b at depth 1 yields a comma, a line break, two spaces, then
// "b": and a space.
void JsonWriter::open_member(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  newline();
  append_json_string(out_, key);
  out_ += layout_ == JsonLayout::compact ? ":" : ": ";
}

void JsonWriter::map_key(std::string_view key) { open_member(key); }

// `quoted_name` is copied as it stands, so it must already carry its quotation marks and need no
// escaping; keys that come from data go through `open_member`.
void JsonWriter::open_field(std::string_view quoted_name) {
  if (!first_) out_ += ',';
  first_ = false;
  newline();
  out_ += quoted_name;
  out_ += layout_ == JsonLayout::compact ? ":" : ": ";
}

void JsonWriter::write(const Account& account) {
  begin_map();
  open_field(R"("queries")");
  write(account.queries);
  end_map();
}

// Members come out in the map's iteration order, and overload resolution on `value` selects the
// next level down.
template <class Map>
void JsonWriter::write_map(const Map& map) {
  begin_map();
  for (const auto& [key, value] : map) {
    open_member(key);
    write(value);
  }
  end_map();
}

void JsonWriter::write(const AccountMap& accounts) { write_map(accounts); }
void JsonWriter::write(const QueryMap& queries) { write_map(queries); }

void JsonWriter::write(const Query& query) {
  begin_map();
  open_field(R"("auctions")");
  write(query.auctions);
  open_field(R"("avg_price")");
  append_json_float(out_, query.avg_price);
  end_map();
}

void JsonWriter::write(const AuctionMap& auctions) { write_map(auctions); }

void JsonWriter::write(const Auction& auction) {
  begin_map();
  open_field(R"("price")");
  append_json_float(out_, auction.price);
  open_field(R"("desc")");
  append_json_string(out_, auction.desc);
  open_field(R"("gcal")");
  append_json_string(out_, auction.gcal);
  open_field(R"("thumb")");
  append_json_string(out_, auction.thumb);
  open_field(R"("remaining")");
  append_integer(out_, auction.remaining);
  open_field(R"("url")");
  append_json_string(out_, auction.url);
  open_field(R"("timestamp")");
  append_integer(out_, auction.timestamp);
  open_field(R"("is_price_final")");
  out_ += auction.is_price_final ? "true" : "false";
  end_map();
}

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
