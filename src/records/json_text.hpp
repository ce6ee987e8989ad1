#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace bidwatch {

// Appends `text` as a JSON string: between double quotation marks, with `"` and `\`
// escaped, \b \t \n \f \r by name, the other bytes below 0x20 as \u00xx (lowercase hex)
// and every other byte, 0x7f and non-ASCII included, as it is.
void append_json_string(std::string& out, std::string_view text);

// Appends the JSON escape of the byte `c`: \" \\ \b \t \n \f \r by name, any other byte
// as \u00xx. For the bytes append_json_string escapes, and for callers that escape more.
void append_json_escape(std::string& out, unsigned char c);

// The shortest text that reads back as the same float, ".0" on whole values, null for NaN
// and infinities.
void append_json_float(std::string& out, float value);

void append_json_integer(std::string& out, std::int64_t value);

// Appends `key` and its colon as the next member of the object that `out` ends in: after a
// comma, unless the object's `{` is the last byte so far. For objects written by hand.
void append_json_key(std::string& out, std::string_view key);

// The JSON text of a member's value, chosen by the member's type.
inline void append_json_value(std::string& out, std::string_view text) {
  append_json_string(out, text);
}
inline void append_json_value(std::string& out, float value) { append_json_float(out, value); }
inline void append_json_value(std::string& out, std::int64_t value) {
  append_json_integer(out, value);
}
inline void append_json_value(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace bidwatch
