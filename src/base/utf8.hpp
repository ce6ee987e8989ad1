#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bidwatch {

inline constexpr char32_t k_replacement_character = U'\uFFFD';

// One character read from UTF-8 bytes.
struct Utf8Char {
  char32_t code_point = k_replacement_character;  // U+FFFD when not valid
  // The bytes read: the whole sequence, or for an invalid one its maximal invalid subpart
  // (the lead byte and the continuation bytes that could still have begun a character).
  std::size_t length = 1;
  bool valid = false;
};

// The character whose UTF-8 sequence starts at `bytes[pos]` (pos < bytes.size()). Valid
// means well-formed: no overlong form, no surrogate, at most U+10FFFF.
[[nodiscard]] Utf8Char decode_utf8(std::string_view bytes, std::size_t pos);

// Whether `bytes` is well-formed UTF-8 as `decode_utf8` reads it.
[[nodiscard]] bool is_valid_utf8(std::string_view bytes);

// `bytes` as valid UTF-8: each maximal invalid subpart replaced by U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view bytes);

// Appends the UTF-8 sequence of `code_point`, a Unicode scalar value (no surrogate, at
// most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace bidwatch
