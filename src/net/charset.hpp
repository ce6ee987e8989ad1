#pragma once

#include <string>
#include <string_view>

namespace bidwatch {

// The iconv name of the encoding that a charset label stands for, as the WHATWG Encoding
// Standard reads labels (case and surrounding blanks ignored; "iso-8859-1", "latin1" and
// "us-ascii" mean windows-1252); "UTF-8" for an unknown label.
[[nodiscard]] std::string encoding_for_label(std::string_view label);

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
[[nodiscard]] std::string charset_of(std::string_view content_type);

// `bytes` decoded by the charset of `content_type` (UTF-8 when it names none) into UTF-8,
// every invalid sequence replaced by U+FFFD.
[[nodiscard]] std::string decode_text(std::string_view bytes, std::string_view content_type);

}  // namespace bidwatch
