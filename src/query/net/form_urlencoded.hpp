#pragma once

#include <string>
#include <string_view>

namespace bidwatch {

// The application/x-www-form-urlencoded byte serializer of the WHATWG URL Standard: ASCII
// letters, digits and "*-._" stay, a blank becomes "+", every other byte "%XX" (capitals).
[[nodiscard]] std::string form_urlencode(std::string_view bytes);

}  // namespace bidwatch
