/*
 * Reads and writes UTF-8 one character at a time. A strict decoder decides what is well formed,
 * and both the validity check and the repair step through their input by the length it reports,
 * skipping runs of ASCII between calls. The repair uses the encoder to write its replacement
 * characters. No state is kept between calls.
 */
#include "base/utf8.hpp"

#include <algorithm>

namespace bidwatch {
namespace {

// The cast matters where char is signed: byte 0xE2 would compare as a negative number and pass for
// ASCII.
bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Where the run of ASCII bytes from `pos` ends.
std::size_t ascii_run_end(std::string_view bytes, std::size_t pos) {
  const char* const end = bytes.data() + bytes.size();
  return static_cast<std::size_t>(std::find_if_not(bytes.data() + pos, end, is_ascii) -
                                  bytes.data());
}

}  // namespace

Utf8Char decode_utf8(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1, true};
  // The range of the second byte narrows where a wider range would allow an overlong form
  // (E0, F0), a surrogate (ED) or a value beyond U+10FFFF (F4).
  std::size_t length = 0;
  char32_t code_point = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // 80 to C1 and F5 to FF cannot begin a character: the defaults report one invalid byte.
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    const bool in_range = pos + k < bytes.size() && byte(pos + k) >= low && byte(pos + k) <= high;
    // k is at least 1 here, so a caller's position moves on even over bad input. In E2 82 41 the
    // third byte fails at k = 2, and 41 is then read as a character of its own.
    if (!in_range) return {k_replacement_character, k, false};
    // Six bits come in per continuation byte: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (byte(pos + k) & 0x3Fu);
    // The narrowed range holds for the second byte alone.
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, length, true};
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = ascii_run_end(bytes, 0);
  while (pos < bytes.size()) {
    const Utf8Char c = decode_utf8(bytes, pos);
    if (!c.valid) return false;
    pos = ascii_run_end(bytes, pos + c.length);
  }
  return true;
}

std::string replace_invalid_utf8(std::string_view bytes) {
  std::string out;
  // A first guess, not a bound: one bad byte grows to the three bytes EF BF BD.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t ascii_end = ascii_run_end(bytes, pos);
    out.append(bytes.substr(pos, ascii_end - pos));  // ASCII in one piece
    pos = ascii_end;
    if (pos == bytes.size()) break;
    const Utf8Char c = decode_utf8(bytes, pos);
    if (c.valid) {
      out.append(bytes.substr(pos, c.length));
    } else {
      append_utf8(out, k_replacement_character);
    }
    pos += c.length;
  }
  return out;
}

// The lead byte takes the top bits and each further byte six more: 0x20AC gives E2, 82, AC.
void append_utf8(std::string& out, char32_t code_point) {
  const auto put = [&](char32_t bits) { out += static_cast<char>(bits); };
  if (code_point < 0x80) {
    put(code_point);
    return;
  }
  if (code_point < 0x800) {
    put(0xC0 | (code_point >> 6));
  } else if (code_point < 0x10000) {
    put(0xE0 | (code_point >> 12));
    put(0x80 | ((code_point >> 6) & 0x3F));
  } else {
    put(0xF0 | (code_point >> 18));
    put(0x80 | ((code_point >> 12) & 0x3F));
    put(0x80 | ((code_point >> 6) & 0x3F));
  }
  put(0x80 | (code_point & 0x3F));
}

}  // namespace bidwatch
