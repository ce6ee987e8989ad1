#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bidwatch {

// The pieces of iCalendar (RFC 5545) text that the calendar feed is written with. Text from
// outside comes in untrusted: nothing in it can end a line or begin a property.

// The longest a content line is, in octets without its CRLF (RFC 5545 3.1).
inline constexpr std::size_t k_ical_line_octets = 75;

// `text` as a TEXT value (3.3.11): valid UTF-8 (invalid bytes as U+FFFD), every control
// character a blank, and "\", ";" and "," escaped. A line break in the value is the
// caller's "\n" between two such pieces.
[[nodiscard]] std::string ical_text(std::string_view text);

// `address` as a URI value (3.3.13), which has no escapes of its own: every byte that a URI
// cannot hold (controls, blanks, non-ASCII, quotes, ...) percent-encoded.
[[nodiscard]] std::string ical_uri(std::string_view address);

// Unix seconds as a DATE-TIME in UTC (3.3.5), "20261220T153000Z".
[[nodiscard]] std::string ical_utc(std::int64_t unix_seconds);

// Appends the content line "<name>:<value>" with its CRLF, folded (3.1) so that no line is
// longer than k_ical_line_octets: each fold a CRLF and a blank, never inside a UTF-8
// character. `name` is the program's own (a property and its parameters); `value` is
// already a value as the functions above make them.
void append_ical_line(std::string& out, std::string_view name, std::string_view value);

}  // namespace bidwatch
