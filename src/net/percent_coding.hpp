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

// `address` with each control byte (0x00-0x1F, 0x7F) percent-encoded and every other byte
// as it is: what the HTTP client, which takes a C string and refuses control bytes, can
// fetch of an address stored with such bytes, none of them cut off.
[[nodiscard]] std::string escape_control_bytes(std::string_view address);

}  // namespace bidwatch
