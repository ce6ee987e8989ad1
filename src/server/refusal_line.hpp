#pragma once

#include <string>
#include <string_view>

#include "server/route_table.hpp"

namespace bidwatch {

// The header that carries a refusal's machine code beside its line of text, so that
// clients can say what is wrong in their own words while the body stays as it was.
inline constexpr std::string_view k_error_code_header = "X-Bidwatch-Error";

// An answer of one line of text (`line` as given, no newline added) and its code.
[[nodiscard]] Response refusal_line(int status, std::string_view code, std::string line);

}  // namespace bidwatch
