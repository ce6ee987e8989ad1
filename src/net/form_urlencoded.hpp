#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace bidwatch {

// The application/x-www-form-urlencoded byte serializer of the WHATWG URL Standard: ASCII
// letters, digits and "*-._" stay, a blank becomes "+", every other byte "%XX" (capitals).
[[nodiscard]] std::string form_urlencode(std::string_view bytes);

// The reverse, as the Standard's application/x-www-form-urlencoded parser reads a name or a
// value: "+" becomes a blank, "%" and two hex digits that byte, anything else (a stray "%"
// too) stays; bytes that are not UTF-8 become U+FFFD.
[[nodiscard]] std::string form_urldecode(std::string_view text);

// The decoded value of the first "name=value" of `query` (pairs separated by "&") whose
// decoded name is `name`; no value when there is none. A pair without "=" has an empty value.
[[nodiscard]] std::optional<std::string> form_value(std::string_view query, std::string_view name);

}  // namespace bidwatch
