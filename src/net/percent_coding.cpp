/*
 * Converts between raw bytes and percent escapes in both directions. The two decoders share one
 * escape parser and differ in what its value becomes: a byte, with the whole result checked as
 * UTF-8, or a code point. Both encoders leave an existing "%" alone, so an address already escaped
 * is not escaped twice.
 */
#include "net/percent_coding.hpp"

#include <cstdint>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace bidwatch {
namespace {

// The byte of "%XX" at `at`, or -1 when `at` does not start such an escape.
int escape_at(std::string_view text, std::size_t at) {
  // Both digits must lie inside the text: "%4" gives -1, while "%41" gives 4 * 16 + 1 = 65.
  if (text[at] != '%' || at + 2 >= text.size()) return -1;
  int high = hex_digit_value(text[at + 1]);
  int low = hex_digit_value(text[at + 2]);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

}  // namespace

std::optional<std::string> percent_decode_utf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    int byte = escape_at(raw, i);
    if (byte < 0) {
      out += raw[i];
      continue;
    }
    out += static_cast<char>(byte);
    // Skips the two digits, and decoded output is never scanned again: "%2541" becomes "%41", not
    // "A".
    i += 2;
  }
  // Checked only at the end because one character can span several escapes, as in "%C3%A9".
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

std::string percent_decode_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    int value = escape_at(text, i);
    if (value < 0) {
      out += text[i];
      continue;
    }
    // "%E9" becomes U+00E9, which takes two bytes in the output.
    append_utf8(out, static_cast<char32_t>(value));
    i += 2;
  }
  return out;
}

std::string escape_url_bytes(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (char c : address) {
    // Unsigned, so that bytes from 0x80 compare as large values and give digit indexes of 0 to 15.
    auto byte = static_cast<std::uint8_t>(c);
    if (byte > 0x20 && byte < 0x7F) {
      out += c;
      continue;
    }
    out += '%';
    out += k_upper_hex_digits[byte >> 4];
    out += k_upper_hex_digits[byte & 0x0F];
  }
  return out;
}

std::string escape_control_bytes(std::string_view address) {
  std::string out;
  out.reserve(address.size());
  for (char c : address) {
    auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    out += '%';
    out += k_upper_hex_digits[byte >> 4];
    out += k_upper_hex_digits[byte & 0x0F];
  }
  return out;
}

}  // namespace bidwatch
