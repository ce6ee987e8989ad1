#include "records/json_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/ascii.hpp"

namespace bidwatch {
namespace {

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

}  // namespace

void append_json_escape(std::string& out, unsigned char c) {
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
      char code[] = {'\\', 'u', '0', '0', k_lower_hex_digits[c >> 4], k_lower_hex_digits[c & 0xf]};
      out.append(code, sizeof code);
    }
  }
}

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
      std::memcpy(&word, data + i, 8);
      if (!word_may_need_escape(word)) {
        i += 8;
        continue;
      }
    }
    std::size_t end = std::min(size, i + 8);
    for (; i < end; ++i) {
      auto c = static_cast<unsigned char>(data[i]);
      if (!needs_escape(c)) continue;
      out.append(data + run, i - run);
      append_json_escape(out, c);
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
  // Plain decimals for every magnitude a price can have (100000.0, never 1e+05); exponent
  // form only where decimals would run long. Either way the shortest text that reads back.
  const float magnitude = std::fabs(value);
  const bool plain = magnitude == 0.0f || (magnitude >= 1e-5f && magnitude < 1e16f);
  char buffer[64];
  auto [end, err] = std::to_chars(buffer, buffer + sizeof buffer, value,
                                  plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  // A whole value keeps a fraction so that it reads as a float: 350.0, never 350.
  if (text.find_first_of(".en") == std::string_view::npos) out += ".0";
}

void append_json_integer(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, err] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

void append_json_key(std::string& out, std::string_view key) {
  if (out.back() != '{') out += ',';
  append_json_string(out, key);
  out += ':';
}

}  // namespace bidwatch
