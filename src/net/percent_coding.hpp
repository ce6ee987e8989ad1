#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bidwatch {

// Percent-decodes a raw path piece: "%" and two hex digits become that byte, everything
// else ("+" and a stray "%" included) stays as it is. No value when the decoded bytes are
// not valid UTF-8.
[[nodiscard]] std::optional<std::string> percent_decode_utf8(std::string_view raw);

// The second decoding of a proxied address: "%" and two hex digits become the character
// U+0000..U+00FF of that value, written as UTF-8; any other character is copied.
[[nodiscard]] std::string percent_decode_latin1(std::string_view text);

// Percent-encodes the bytes of `address` that may not stand in a URL as they are
// (controls, space, and every byte from 0x80), as a URL parser does with text addresses.
[[nodiscard]] std::string escape_url_bytes(std::string_view address);

}  // namespace bidwatch
