/*
 * Writes accounts, queries and auctions as JSON, appended straight to the caller's string without
 * building a tree first. JsonWriter tracks the nesting depth and whether the current object is
 * still empty, and from these places commas, line breaks and indents. A value must therefore
 * follow its key at once, and each begin_map needs its end_map. The free append functions write
 * single values and know nothing of the layout.
 */
#include "json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace bidwatch {
namespace {

constexpr char k_hex[] = "0123456789abcdef";

// Bytes from 0x80 up pass unchanged, so the output is valid UTF-8 only if the text was.
bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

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
      // Control characters without a short form arrive here, all below 0x20, so the first two hex
      // digits are zeros: 0x1f ends in 001f.
      char code[] = {'\\', 'u', '0', '0', k_hex[c >> 4], k_hex[c & 0xf]};
      out.append(code, sizeof code);
    }
  }
}

template <class Int>
void append_integer(std::string& out, Int value) {
  // A 64-bit integer takes at most 20 characters with its sign, so the conversion has room.
  char buffer[24];
  auto [end, err] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the stretch that needs no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (!needs_escape(c)) continue;
    // Copies the stretch before the escaped character in one piece; it is empty when two escapes
    // are adjacent.
    out.append(text.data() + run, i - run);
    append_escape(out, c);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

void append_json_float(std::string& out, float value) {
  // JSON has no spelling for NaN or the infinities.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // Without a precision, to_chars gives the shortest text that reads back as the same float: 0.1f
  // gives 0.1, not 0.100000001.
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

// The depth drops before the line break so that the brace lines up with the line that opened the
// object. An empty object gets no break and stays {}.
void JsonWriter::end_map() {
  --depth_;
  if (!first_) newline();
  out_ += '}';
  first_ = false;  // the enclosing object has at least this member
}

// The comma goes before a member rather than after it, so the last one leaves none behind. The
// flag must be cleared before the value is written, since a nested begin_map sets it again.
void JsonWriter::open_member(std::string_view key) {
  if (!first_) out_ += ',';
  first_ = false;
  newline();
  append_json_string(out_, key);
  out_ += layout_ == JsonLayout::compact ? ":" : ": ";
}

void JsonWriter::map_key(std::string_view key) { open_member(key); }

void JsonWriter::write(const Account& account) {
  begin_map();
  open_member("queries");
  write(account.queries);
  end_map();
}

void JsonWriter::write(const QueryMap& queries) {
  begin_map();
  for (const auto& [url, query] : queries) {
    open_member(url);
    write(query);
  }
  end_map();
}

void JsonWriter::write(const Query& query) {
  begin_map();
  open_member("auctions");
  write(query.auctions);
  open_member("avg_price");
  append_json_float(out_, query.avg_price);
  end_map();
}

void JsonWriter::write(const AuctionMap& auctions) {
  begin_map();
  for (const auto& [url, auction] : auctions) {
    open_member(url);
    write(auction);
  }
  end_map();
}

void JsonWriter::write(const Auction& auction) {
  begin_map();
  open_member("price");
  append_json_float(out_, auction.price);
  open_member("desc");
  append_json_string(out_, auction.desc);
  open_member("gcal");
  append_json_string(out_, auction.gcal);
  open_member("thumb");
  append_json_string(out_, auction.thumb);
  open_member("remaining");
  append_integer(out_, auction.remaining);
  open_member("url");
  append_json_string(out_, auction.url);
  open_member("timestamp");
  append_integer(out_, auction.timestamp);
  open_member("is_price_final");
  out_ += auction.is_price_final ? "true" : "false";
  end_map();
}

std::string to_compact_json(const QueryMap& queries) {
  std::string out;
  JsonWriter(JsonLayout::compact, out).write(queries);
  return out;
}

std::string to_indented_json(const AccountMap& accounts) {
  std::string out;
  JsonWriter writer(JsonLayout::indented, out);
  // The outer object is opened by hand, with map_key for each account name, because the members'
  // values are whole accounts.
  writer.begin_map();
  for (const auto& [name, account] : accounts) {
    writer.map_key(name);
    writer.write(account);
  }
  writer.end_map();
  return out;
}

}  // namespace bidwatch
